#include "platform/apple_double/ledger.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/apple_double/objects.h"

namespace apple_double {

namespace {

struct Entry {
  const char* creator = "";
  long references = 0;
  bool released = false;  // the caller released its last reference and nothing else held it
};

// Released objects are kept (not freed) for a while, so that a use after release finds the
// object marked instead of a new object at the same address.
constexpr std::size_t kQuarantine = 4096;

struct Ledger {
  std::mutex mutex;
  std::unordered_map<const void*, Entry> entries;
  std::deque<const void*> quarantine;
};

Ledger& ledger() {
  static Ledger* instance = new Ledger;  // outlives every static destructor that may release
  return *instance;
}

}  // namespace

std::string describeObject(const void* object) {
  if (object == nullptr) return "NULL";
  char address[32];
  std::snprintf(address, sizeof address, "%p", object);
  id instance = static_cast<id>(const_cast<void*>(object));
  std::string text = std::string(typeNameOf(typeIdOf(instance))) + " " + address;
  if (typeIdOf(instance) == kTypeString) text += " \"" + utf8Of(instance).substr(0, 40) + "\"";
  return text;
}

void violation(const char* call, const std::string& what) {
  std::fprintf(stderr, "apple-double: %s: %s\n", call, what.c_str());
  std::fflush(stderr);
  std::abort();
}

void noteCreated(const void* object, const char* creator) {
  if (object == nullptr) return;
  Ledger& l = ledger();
  std::lock_guard lock(l.mutex);
  Entry& entry = l.entries[object];
  if (entry.released) entry = Entry{};
  entry.creator = creator;
  ++entry.references;
}

void noteRetained(const void* object) {
  Ledger& l = ledger();
  std::lock_guard lock(l.mutex);
  Entry& entry = l.entries[object];
  if (entry.references == 0) entry.creator = "CFRetain";
  ++entry.references;
}

bool noteReleased(const void* object, bool lastReference) {
  Ledger& l = ledger();
  std::unique_lock lock(l.mutex);
  auto found = l.entries.find(object);
  if (found == l.entries.end() || found->second.references == 0) {
    lock.unlock();
    violation("CFRelease", "releases " + describeObject(object) +
                               ", which the caller does not own (a Get result, an item of a "
                               "collection, or a reference already released)");
  }
  Entry& entry = found->second;
  if (--entry.references > 0) return true;
  if (!lastReference) {
    l.entries.erase(found);
    return true;
  }
  entry.released = true;
  l.quarantine.push_back(object);
  if (l.quarantine.size() > kQuarantine) {
    const void* oldest = l.quarantine.front();
    l.quarantine.pop_front();
    l.entries.erase(oldest);
    lock.unlock();
    [static_cast<id>(const_cast<void*>(oldest)) release];
  }
  return false;  // kept in quarantine: the caller must not release it itself
}

namespace {
}  // namespace

void checkAlive(const void* object, const char* call) {
  if (object == nullptr) return;
  Ledger& l = ledger();
  std::unique_lock lock(l.mutex);
  auto found = l.entries.find(object);
  if (found == l.entries.end() || !found->second.released) return;
  const std::string creator = found->second.creator;
  lock.unlock();
  violation(call, "uses " + describeObject(object) + " (made by " + creator + ") after its last release");
}

std::vector<Outstanding> outstanding() {
  Ledger& l = ledger();
  std::lock_guard lock(l.mutex);
  std::map<std::pair<std::string, std::string>, long> counts;
  for (const auto& [object, entry] : l.entries)
    if (entry.references > 0)
      counts[{entry.creator, typeNameOf(typeIdOf(static_cast<id>(const_cast<void*>(object))))}] +=
          entry.references;
  std::vector<Outstanding> list;
  for (const auto& [key, references] : counts) list.push_back({key.first, key.second, references});
  return list;
}

std::size_t outstandingReferences() {
  std::size_t total = 0;
  for (const Outstanding& item : outstanding()) total += static_cast<std::size_t>(item.references);
  return total;
}

}  // namespace apple_double

namespace {

// At exit every reference a caller was handed must have been released, except elements and
// events: the module keeps the handles of its window registry for the life of the process (a
// heap object never destroyed), so those are listed, not failed. One line per creating
// function; a leak of any other object fails the process.
bool isHandle(const apple_double::Outstanding& item) {
  return item.type == "AXUIElement" || item.type == "CGEvent";
}

// A call still running on an operation thread while the process exits holds its names for a
// moment (at most a messaging timeout); a leak is what is still outstanding after that.
std::vector<apple_double::Outstanding> settledOutstanding() {
  for (int waited = 0;; waited += 10) {
    std::vector<apple_double::Outstanding> list = apple_double::outstanding();
    bool transient = false;
    for (const apple_double::Outstanding& item : list) transient = transient || !isHandle(item);
    if (!transient || waited >= 1000) return list;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

__attribute__((destructor)) void failOnLeaksAtExit() {
  bool failed = false;
  for (const apple_double::Outstanding& leak : settledOutstanding()) {
    const bool handle = isHandle(leak);
    if (handle && std::getenv("TARNIX_APPLE_DOUBLE_LIST_HANDLES") == nullptr) continue;
    std::fprintf(stderr, "apple-double: %s: %ld reference(s) to %s made by %s never released\n",
                 handle ? "held at exit" : "leak", leak.references, leak.type.c_str(), leak.creator.c_str());
    failed = failed || !handle;
  }
  std::fflush(stderr);
  if (failed) _exit(70);
}

}  // namespace
