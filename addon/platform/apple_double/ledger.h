// The double's ledger of Core Foundation ownership and its rule checks. Every object a Create or
// Copy function hands out is counted with the function that made it; CFRetain adds one to the
// caller's count, CFRelease takes one. A release the caller does not own, a second release, a
// use after release are violations: each is written to stderr with the call and the object,
// and aborts, as the frameworks would crash.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace apple_double {

// A +1 object returned to the caller by `creator` (the Create/Copy rule).
void noteCreated(const void* object, const char* creator);
// CFRetain / CFRelease of the caller's own references.
void noteRetained(const void* object);
// False (after reporting) when the caller owns no reference to release.
bool noteReleased(const void* object, bool lastReference);
// Every entry point checks the objects it is given: never released to nothing before.
void checkAlive(const void* object, const char* call);
// Called on the thread that loads the module, before its operations start (warm_up.mm).
void warmUp();
// Reports a broken rule and aborts.
[[noreturn]] void violation(const char* call, const std::string& what);

// What the caller owns now: one line per creator with a count (tests and the exit check).
struct Outstanding {
  std::string creator;
  std::string type;
  long references = 0;
};
std::vector<Outstanding> outstanding();
std::size_t outstandingReferences();

// A short name of an object for reports ("CFString \"AXRole\"", "AXUIElement 0x...").
std::string describeObject(const void* object);

}  // namespace apple_double
