// Accessibility element handles and values as the work code sees them, independent of the
// platform behind them (macOS, or the simulated desktop in tests).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

// The platform's AXError integers.
using AXError = std::int32_t;
inline constexpr AXError kAXErrorSuccess = 0;
inline constexpr AXError kAXErrorFailure = -25200;
inline constexpr AXError kAXErrorIllegalArgument = -25201;
inline constexpr AXError kAXErrorInvalidUIElement = -25202;
inline constexpr AXError kAXErrorCannotComplete = -25204;
inline constexpr AXError kAXErrorAttributeUnsupported = -25205;
inline constexpr AXError kAXErrorActionUnsupported = -25206;
inline constexpr AXError kAXErrorAPIDisabled = -25211;
inline constexpr AXError kAXErrorNoValue = -25212;

using ProcessId = std::int32_t;

struct AxPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const AxPoint&, const AxPoint&) = default;
};

struct AxSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const AxSize&, const AxSize&) = default;
};

struct AxRect {
  AxPoint origin;
  AxSize size;
  friend bool operator==(const AxRect&, const AxRect&) = default;
};

// A CFURL: only its absolute string matters to the work code.
struct AxUrl {
  std::string absoluteString;
  friend bool operator==(const AxUrl&, const AxUrl&) = default;
};

// Defined by the platform implementation (an AXUIElementRef owner on macOS).
struct PlatformElement;

// An accessibility element handle. Copying an AxElement retains the same handle object (as
// CFRetain would); every platform call that hands out an element creates a new handle object,
// as the AXUIElement copy functions do. Equality is the platform's element equality (CFEqual),
// so two distinct handles to one element compare equal. A default AxElement is null.
struct AxElement {
  std::shared_ptr<PlatformElement> ref;

  explicit operator bool() const { return ref != nullptr; }
};

namespace platform {
bool elementsEqual(const AxElement& a, const AxElement& b);  // CFEqual
}

inline bool operator==(const AxElement& a, const AxElement& b) {
  return platform::elementsEqual(a, b);
}

// Identity of the handle object itself (what "%p" prints for an AXUIElementRef).
inline const void* elementHandleAddress(const AxElement& element) { return element.ref.get(); }

// A CFAttributedString: only its characters matter to the work code.
struct AxAttributedString {
  std::string text;
  friend bool operator==(const AxAttributedString&, const AxAttributedString&) = default;
};

// A value of a type the work code has no use for (a CFRange or AXError AXValue, a CFDate, a
// CFDictionary, CFData, ...): the element answered, but with nothing to read. Not the same as
// no value at all.
struct AxUnmappedValue {
  std::string typeName;
  friend bool operator==(const AxUnmappedValue&, const AxUnmappedValue&) = default;
};

struct AxValue;
using AxArray = std::vector<AxValue>;

// One accessibility value. The monostate is "no value" (a null CFTypeRef). Numbers keep the
// integer / single / double distinction of CFNumber because Foundation prints each
// differently; a boolean is a CFBoolean, never a number.
struct AxValue {
  using Data = std::variant<std::monostate, std::string, std::int64_t, double, bool, AxPoint,
                            AxSize, AxRect, AxUrl, AxElement, AxArray, float, AxAttributedString,
                            AxUnmappedValue>;
  Data data;

  AxValue() = default;
  template <class T>
    requires(std::is_same_v<T, std::string> || std::is_same_v<T, std::int64_t> ||
             std::is_same_v<T, double> || std::is_same_v<T, float> ||
             std::is_same_v<T, bool> || std::is_same_v<T, AxPoint> ||
             std::is_same_v<T, AxSize> || std::is_same_v<T, AxRect> ||
             std::is_same_v<T, AxUrl> || std::is_same_v<T, AxElement> ||
             std::is_same_v<T, AxArray> || std::is_same_v<T, AxAttributedString> ||
             std::is_same_v<T, AxUnmappedValue>)
  AxValue(T value) : data(std::move(value)) {}
  AxValue(const char* text) : data(std::string(text)) {}
  AxValue(int number) : data(std::int64_t{number}) {}

  bool isNull() const { return std::holds_alternative<std::monostate>(data); }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&data);
  }
  bool isNumber() const {
    return std::holds_alternative<std::int64_t>(data) || std::holds_alternative<double>(data) ||
           std::holds_alternative<float>(data);
  }
  double numberValue() const {
    if (const auto* i = get<std::int64_t>()) return static_cast<double>(*i);
    if (const auto* d = get<double>()) return *d;
    if (const auto* f = get<float>()) return *f;
    return 0;
  }
  // The characters of a string or of an attributed string; null for every other value.
  const std::string* text() const {
    if (const auto* plain = get<std::string>()) return plain;
    if (const auto* attributed = get<AxAttributedString>()) return &attributed->text;
    return nullptr;
  }

  friend bool operator==(const AxValue& a, const AxValue& b) { return a.data == b.data; }
};

// One attribute of a batch read: its value, or the error its own read gave (value null).
struct AxAttributeRead {
  AXError error = kAXErrorCannotComplete;
  AxValue value;
};

inline AxElement elementOf(const AxValue& value) {
  const AxElement* element = value.get<AxElement>();
  return element ? *element : AxElement{};
}
