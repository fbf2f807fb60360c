// Owner of one CoreFoundation reference (any CFTypeRef, AXUIElementRef, AXValueRef,
// CGEventRef...). It holds a +1 reference: construct it from what a Create or Copy function
// returned, or with retainCf from a borrowed (Get) reference. It releases exactly once, on
// destruction or reset; moving transfers the reference, copying is not allowed.
#pragma once

#if defined(__OBJC__)
// The SDK is only ever read through apple_sdk.h: CoreFoundation brings MacTypes.h, whose
// ProcessSerialNumber must be renamed before the portable headers can be included.
#include "platform/macos/apple_sdk.h"
#else
#include <CoreFoundation/CoreFoundation.h>
#endif

template <class Ref>
struct CfOwner {
  Ref ref = nullptr;

  CfOwner() = default;
  explicit CfOwner(Ref owned) noexcept : ref(owned) {}
  ~CfOwner() { reset(); }

  CfOwner(CfOwner&& other) noexcept : ref(other.ref) { other.ref = nullptr; }
  CfOwner& operator=(CfOwner&& other) noexcept {
    if (this != &other) {
      reset();
      ref = other.ref;
      other.ref = nullptr;
    }
    return *this;
  }
  CfOwner(const CfOwner&) = delete;
  CfOwner& operator=(const CfOwner&) = delete;

  Ref get() const noexcept { return ref; }
  explicit operator bool() const noexcept { return ref != nullptr; }

  // For the out-parameter of a Copy function: whatever was held is released first, and the
  // function's +1 result lands here.
  Ref* out() noexcept {
    reset();
    return &ref;
  }

  // Hands the reference over to the caller, who must release it.
  Ref release() noexcept {
    Ref owned = ref;
    ref = nullptr;
    return owned;
  }

  void reset() noexcept {
    if (ref != nullptr) CFRelease(ref);
    ref = nullptr;
  }
};

// A new owner of a borrowed reference (the Get rule: the callee did not give us a reference).
template <class Ref>
CfOwner<Ref> retainCf(Ref borrowed) {
  if (borrowed != nullptr) CFRetain(borrowed);
  return CfOwner<Ref>(borrowed);
}
