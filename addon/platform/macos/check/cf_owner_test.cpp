// CfOwner against counting stand-ins for CFRetain/CFRelease: every reference it is given is
// released exactly once, and none it was not given. Built and run by check-sources.sh.
#include <cstdio>
#include <iterator>
#include <utility>

#include "platform/macos/cf_owner.h"

namespace {

// Runs small ownership scenarios on two fake objects whose reference counts start at one, and
// compares the counts left afterwards with a table. The CFRetain and CFRelease defined here are
// the ones CfOwner calls, so each retain and release shows up in the counts. A shared counter
// records releases beyond zero and also serves the cases as a failure mark; main clears it before
// each case.
struct Counted {
  int references = 1;  // what a Create or Copy function hands out
};

int overReleases = 0;

// Casting const away is allowed because the objects behind the references are the non-const locals
// of main.
Counted* counted(CFTypeRef ref) { return static_cast<Counted*>(const_cast<void*>(ref)); }

}  // namespace

extern "C" CFTypeRef CFRetain(CFTypeRef cf) {
  ++counted(cf)->references;
  return cf;
}

// The check comes before the decrement, so a release at zero is recorded even if a later retain
// would bring the count back to the expected value.
extern "C" void CFRelease(CFTypeRef cf) {
  if (counted(cf)->references <= 0) ++overReleases;
  --counted(cf)->references;
}

namespace {

struct Case {
  const char* name;
  void (*run)(Counted& a, Counted& b);
  int expectedA;  // references left after the case, counting what the case itself holds
  int expectedB;
};

// In the retainCf case, for example, `a` goes from 1 to 2 and back to 1 when the owner is
// destroyed.
const Case kCases[] = {
    {"destruction releases an owned reference",
     [](Counted& a, Counted&) { CfOwner<CFTypeRef> owner(&a); }, 0, 1},
    {"retainCf owns a borrowed reference and leaves the lender's",
     [](Counted& a, Counted&) { CfOwner<CFTypeRef> owner = retainCf<CFTypeRef>(&a); }, 1, 1},
    {"a null owner releases nothing",
     [](Counted&, Counted&) { CfOwner<CFTypeRef> owner; CfOwner<CFTypeRef> borrowed = retainCf<CFTypeRef>(nullptr); }, 1, 1},
    {"move construction transfers the reference",
     [](Counted& a, Counted&) {
       CfOwner<CFTypeRef> first(&a);
       // Both owners are destroyed here; `first` must be null by then, or `a` would be released
       // twice.
       CfOwner<CFTypeRef> second(std::move(first));
     }, 0, 1},
    {"move assignment releases the target's old reference",
     [](Counted& a, Counted& b) {
       CfOwner<CFTypeRef> first(&a);
       CfOwner<CFTypeRef> second(&b);
       second = std::move(first);
     }, 0, 0},
    {"self move assignment keeps the reference",
     [](Counted& a, Counted&) {
       CfOwner<CFTypeRef> owner(&a);
       CfOwner<CFTypeRef>& alias = owner;
       owner = std::move(alias);
       // Without the self check in the assignment, `a` would still end at 0 but the owner would be
       // null, so only this comparison tells the difference.
       if (owner.get() != &a) ++overReleases;
     }, 0, 1},
    {"out() releases what was held before a Copy function fills it",
     [](Counted& a, Counted& b) {
       CfOwner<CFTypeRef> owner(&a);
       *owner.out() = &b;
     }, 0, 0},
    {"release() hands the reference over without releasing it",
     [](Counted& a, Counted&) {
       CfOwner<CFTypeRef> owner(&a);
       CFTypeRef taken = owner.release();
       // No release has run at this point, which is why `a` is expected to stay at 1.
       if (taken != &a || owner) ++overReleases;
     }, 1, 1},
    {"reset() releases once, a second reset() nothing",
     [](Counted& a, Counted&) {
       CfOwner<CFTypeRef> owner(&a);
       owner.reset();
       owner.reset();
     }, 0, 1},
};

}  // namespace

int main() {
  int failed = 0;
  for (const Case& c : kCases) {
    Counted a;
    Counted b;
    overReleases = 0;
    c.run(a, b);
    const bool ok = overReleases == 0 && a.references == c.expectedA && b.references == c.expectedB;
    if (!ok) {
      ++failed;
      std::printf("FAIL %s: references %d and %d, expected %d and %d; over-releases %d\n", c.name,
                  a.references, b.references, c.expectedA, c.expectedB, overReleases);
    }
  }
  std::printf("cf_owner: %d passed, %d failed\n", static_cast<int>(std::size(kCases)) - failed, failed);
  // The exit status carries the result to the calling script.
  return failed == 0 ? 0 : 1;
}
