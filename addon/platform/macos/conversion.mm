#include "platform/macos/conversion.h"

#include <cstdint>
#include <vector>

#include "platform/macos/handles.h"

namespace macos {

CfOwner<CFStringRef> cfString(std::string_view text) {
  return CfOwner<CFStringRef>(CFStringCreateWithBytes(
      kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
      static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false));
}

NSString* nsString(std::string_view text) {
  return [[[NSString alloc] initWithBytes:text.data()
                                   length:text.size()
                                 encoding:NSUTF8StringEncoding] autorelease];
}

std::string stdString(CFStringRef text) {
  if (text == nullptr) return {};
  const CFRange whole = CFRangeMake(0, CFStringGetLength(text));
  CFIndex size = 0;
  CFStringGetBytes(text, whole, kCFStringEncodingUTF8, '?', false, nullptr, 0, &size);
  std::string out(static_cast<std::size_t>(size), '\0');
  CFStringGetBytes(text, whole, kCFStringEncodingUTF8, '?', false,
                   reinterpret_cast<UInt8*>(out.data()), size, &size);
  out.resize(static_cast<std::size_t>(size));
  return out;
}

std::string stdString(NSString* text) { return stdString(reinterpret_cast<CFStringRef>(text)); }

std::optional<std::string> optionalString(NSString* text) {
  if (text == nil) return std::nullopt;
  return stdString(text);
}

namespace {

AxValue fromNumber(CFNumberRef number) {
  if (CFNumberIsFloatType(number)) {
    // Foundation prints a single-precision number with 7 digits, a double with 16.
    const CFNumberType type = CFNumberGetType(number);
    if (type == kCFNumberFloat32Type || type == kCFNumberFloatType) {
      float value = 0;
      CFNumberGetValue(number, kCFNumberFloat32Type, &value);
      return AxValue(value);
    }
    double value = 0;
    CFNumberGetValue(number, kCFNumberFloat64Type, &value);
    return AxValue(value);
  }
  std::int64_t value = 0;
  CFNumberGetValue(number, kCFNumberSInt64Type, &value);
  return AxValue(value);
}

AxValue fromAxValue(AXValueRef value) {
  switch (AXValueGetType(value)) {
    case kAXValueTypeCGPoint: {
      CGPoint point{};
      if (AXValueGetValue(value, kAXValueTypeCGPoint, &point)) return AxValue(AxPoint{point.x, point.y});
      break;
    }
    case kAXValueTypeCGSize: {
      CGSize size{};
      if (AXValueGetValue(value, kAXValueTypeCGSize, &size))
        return AxValue(AxSize{size.width, size.height});
      break;
    }
    case kAXValueTypeCGRect: {
      CGRect rect{};
      if (AXValueGetValue(value, kAXValueTypeCGRect, &rect)) return AxValue(axRect(rect));
      break;
    }
    case kAXValueTypeCFRange:
      return AxValue(AxUnmappedValue{"CFRange"});
    case kAXValueTypeAXError:
      return AxValue(AxUnmappedValue{"AXError"});
    default:
      break;
  }
  return AxValue(AxUnmappedValue{"AXValue"});
}

AxValue fromUrl(CFURLRef url) {
  // CFURLGetString of a relative URL is only its relative part.
  CfOwner<CFURLRef> absolute(CFURLCopyAbsoluteURL(url));
  return AxValue(AxUrl{stdString(CFURLGetString(absolute ? absolute.get() : url))});
}

AxValue fromArray(CFArrayRef array) {
  AxArray items;
  const CFIndex count = CFArrayGetCount(array);
  items.reserve(static_cast<std::size_t>(count));
  for (CFIndex i = 0; i < count; ++i) items.push_back(axValueFromCf(CFArrayGetValueAtIndex(array, i)));
  return AxValue(std::move(items));
}

CfOwner<CFTypeRef> axValueOf(AXValueType type, const void* value) {
  return CfOwner<CFTypeRef>(AXValueCreate(type, value));
}

CfOwner<CFTypeRef> arrayOf(const AxArray& items) {
  std::vector<CfOwner<CFTypeRef>> owned;
  std::vector<CFTypeRef> refs;
  owned.reserve(items.size());
  refs.reserve(items.size());
  for (const AxValue& item : items) {
    owned.push_back(cfFromAxValue(item));
    if (!owned.back()) return CfOwner<CFTypeRef>();
    refs.push_back(owned.back().get());
  }
  // The array retains its items; our owners release theirs on return.
  return CfOwner<CFTypeRef>(CFArrayCreate(kCFAllocatorDefault, refs.data(),
                                          static_cast<CFIndex>(refs.size()), &kCFTypeArrayCallBacks));
}

}  // namespace

AxValue axValueFromCf(CFTypeRef value) {
  if (value == nullptr) return AxValue{};
  const CFTypeID type = CFGetTypeID(value);
  if (type == CFStringGetTypeID()) return AxValue(stdString(static_cast<CFStringRef>(value)));
  if (type == CFBooleanGetTypeID()) return AxValue(CFBooleanGetValue(static_cast<CFBooleanRef>(value)) != 0);
  if (type == CFNumberGetTypeID()) return fromNumber(static_cast<CFNumberRef>(value));
  if (type == AXValueGetTypeID()) return fromAxValue(static_cast<AXValueRef>(value));
  if (type == CFURLGetTypeID()) return fromUrl(static_cast<CFURLRef>(value));
  if (type == AXUIElementGetTypeID()) return AxValue(wrapElement(retainCf(static_cast<AXUIElementRef>(value))));
  if (type == CFArrayGetTypeID()) return fromArray(static_cast<CFArrayRef>(value));
  if (type == CFAttributedStringGetTypeID())
    return AxValue(AxAttributedString{stdString(CFAttributedStringGetString(static_cast<CFAttributedStringRef>(value)))});
  // The element answered with a value of a type the addon does not read (a date, a dictionary,
  // data, ...): an answer without anything usable, not a missing value.
  CfOwner<CFStringRef> name(CFCopyTypeIDDescription(type));
  return AxValue(AxUnmappedValue{name ? stdString(name.get()) : std::string("CFType")});
}

CfOwner<CFTypeRef> cfFromAxValue(const AxValue& value) {
  if (const auto* text = value.get<std::string>()) {
    return CfOwner<CFTypeRef>(cfString(*text).release());
  }
  if (const auto* integer = value.get<std::int64_t>())
    return CfOwner<CFTypeRef>(CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, integer));
  if (const auto* floating = value.get<double>())
    return CfOwner<CFTypeRef>(CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat64Type, floating));
  if (const auto* single = value.get<float>())
    return CfOwner<CFTypeRef>(CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat32Type, single));
  if (const auto* flag = value.get<bool>()) return retainCf<CFTypeRef>(*flag ? kCFBooleanTrue : kCFBooleanFalse);
  if (const auto* point = value.get<AxPoint>()) {
    const CGPoint cg = CGPointMake(point->x, point->y);
    return axValueOf(kAXValueTypeCGPoint, &cg);
  }
  if (const auto* size = value.get<AxSize>()) {
    const CGSize cg = CGSizeMake(size->width, size->height);
    return axValueOf(kAXValueTypeCGSize, &cg);
  }
  if (const auto* rect = value.get<AxRect>()) {
    const CGRect cg = CGRectMake(rect->origin.x, rect->origin.y, rect->size.width, rect->size.height);
    return axValueOf(kAXValueTypeCGRect, &cg);
  }
  if (const auto* url = value.get<AxUrl>()) {
    CfOwner<CFStringRef> string = cfString(url->absoluteString);
    if (!string) return CfOwner<CFTypeRef>();
    return CfOwner<CFTypeRef>(CFURLCreateWithString(kCFAllocatorDefault, string.get(), nullptr));
  }
  if (const auto* element = value.get<AxElement>()) return retainCf<CFTypeRef>(elementRef(*element));
  if (const auto* items = value.get<AxArray>()) return arrayOf(*items);
  return CfOwner<CFTypeRef>();
}

}  // namespace macos
