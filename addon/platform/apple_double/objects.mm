#include "platform/apple_double/objects.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/accessibility_api.h"
#include "platform/apple_double/ledger.h"
#include "platform/input_api.h"

@implementation TXDoubleNumber
- (BOOL)isEqual:(id)other {
  if (![other isKindOfClass:[TXDoubleNumber class]]) return NO;
  TXDoubleNumber* number = other;
  const bool floatKind = kind == kCFNumberFloat32Type || kind == kCFNumberFloat64Type;
  const bool otherFloat = number->kind == kCFNumberFloat32Type || number->kind == kCFNumberFloat64Type;
  const double a = floatKind ? floating : static_cast<double>(integer);
  const double b = otherFloat ? number->floating : static_cast<double>(number->integer);
  return a == b;
}
- (NSUInteger)hash {
  return static_cast<NSUInteger>(kind == kCFNumberFloat32Type || kind == kCFNumberFloat64Type
                                     ? static_cast<std::int64_t>(floating)
                                     : integer);
}
@end

@implementation TXDoubleAXValue
- (BOOL)isEqual:(id)other {
  if (![other isKindOfClass:[TXDoubleAXValue class]]) return NO;
  TXDoubleAXValue* value = other;
  return kind == value->kind && std::memcmp(bytes, value->bytes, sizeof bytes) == 0;
}
- (NSUInteger)hash {
  return kind;
}
@end

@implementation TXDoubleElement
- (BOOL)isEqual:(id)other {
  if (![other isKindOfClass:[TXDoubleElement class]]) return NO;
  return platform::elementsEqual(*element, *static_cast<TXDoubleElement*>(other)->element);
}
- (NSUInteger)hash {
  return static_cast<NSUInteger>(platform::elementHash(*element));
}
- (void)dealloc {
  delete element;
  [super dealloc];
}
@end

@implementation TXDoubleAttributedString
- (void)dealloc {
  [text release];
  [super dealloc];
}
@end

@implementation TXDoubleEvent
- (void)dealloc {
  delete event;
  [super dealloc];
}
@end

// A value of a type the addon does not read, with the type's description (fixtures name it).
@interface TXDoubleOpaque : NSObject {
 @public
  CFTypeID type;
}
@end
@implementation TXDoubleOpaque
@end

namespace apple_double {

namespace {

struct OpaqueTypes {
  std::mutex mutex;
  std::vector<std::string> names;  // type id kFirstOpaque + i
};
constexpr CFTypeID kFirstOpaque = 1000;

OpaqueTypes& opaqueTypes() {
  static OpaqueTypes* types = new OpaqueTypes;
  return *types;
}

CFTypeID opaqueType(const std::string& name) {
  OpaqueTypes& types = opaqueTypes();
  std::lock_guard lock(types.mutex);
  for (std::size_t i = 0; i < types.names.size(); ++i)
    if (types.names[i] == name) return kFirstOpaque + i;
  types.names.push_back(name);
  return kFirstOpaque + types.names.size() - 1;
}


// UTF-8 decoded leniently: each byte that does not start a valid sequence becomes U+FFFD.
std::vector<unichar> utf16OfLenient(const std::string& text) {
  std::vector<unichar> out;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size;) {
    const unsigned char lead = bytes[i];
    std::uint32_t code = 0xFFFD;
    std::size_t length = 1;
    const std::size_t need = lead < 0x80 ? 0 : (lead >> 5) == 6 ? 1 : (lead >> 4) == 14 ? 2 : (lead >> 3) == 30 ? 3 : 9;
    if (need == 0) {
      code = lead;
    } else if (need <= 3) {
      std::uint32_t value = lead & (0x3F >> need);
      bool ok = true;
      for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= size || (bytes[i + k] & 0xC0) != 0x80) {
          ok = false;
          break;
        }
        value = (value << 6) | (bytes[i + k] & 0x3F);
      }
      static constexpr std::uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
      if (ok && value >= kMinimum[need] && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF)) {
        code = value;
        length = need + 1;
      }
    }
    if (code >= 0x10000) {
      out.push_back(static_cast<unichar>(0xD800 + ((code - 0x10000) >> 10)));
      out.push_back(static_cast<unichar>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<unichar>(code));
    }
    i += length;
  }
  return out;
}

}  // namespace

void appendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

CFTypeID typeIdOf(id object) {
  if (object == nil) return 0;
  if ([object isKindOfClass:[NSString class]]) return kTypeString;
  if ([object isKindOfClass:[TXDoubleElement class]]) return kTypeAXUIElement;
  if ([object isKindOfClass:[TXDoubleAXValue class]]) return kTypeAXValue;
  if ([object isKindOfClass:[TXDoubleNumber class]]) return kTypeNumber;
  if ([object isKindOfClass:[TXDoubleBoolean class]]) return kTypeBoolean;
  if ([object isKindOfClass:[NSArray class]]) return kTypeArray;
  if ([object isKindOfClass:[NSDictionary class]]) return kTypeDictionary;
  if ([object isKindOfClass:[NSURL class]]) return kTypeUrl;
  if ([object isKindOfClass:[TXDoubleAttributedString class]]) return kTypeAttributedString;
  if ([object isKindOfClass:[NSNull class]]) return kTypeNull;
  if ([object isKindOfClass:[NSData class]]) return kTypeData;
  if ([object isKindOfClass:[NSDate class]]) return kTypeDate;
  if ([object isKindOfClass:[TXDoubleEvent class]]) return kTypeCGEvent;
  if ([object isKindOfClass:[TXDoubleOpaque class]]) return static_cast<TXDoubleOpaque*>(object)->type;
  return kTypeOther;
}

const char* typeNameOf(CFTypeID type) {
  switch (type) {
    case kTypeString: return "CFString";
    case kTypeNull: return "CFNull";
    case kTypeDictionary: return "CFDictionary";
    case kTypeArray: return "CFArray";
    case kTypeData: return "CFData";
    case kTypeBoolean: return "CFBoolean";
    case kTypeNumber: return "CFNumber";
    case kTypeUrl: return "CFURL";
    case kTypeDate: return "CFDate";
    case kTypeAttributedString: return "CFAttributedString";
    case kTypeAXUIElement: return "AXUIElement";
    case kTypeAXValue: return "AXValue";
    case kTypeCGEvent: return "CGEvent";
    default: break;
  }
  if (type >= kFirstOpaque) {
    OpaqueTypes& types = opaqueTypes();
    std::lock_guard lock(types.mutex);
    if (type - kFirstOpaque < types.names.size()) return types.names[type - kFirstOpaque].c_str();
  }
  return "CFType";
}

id newNumber(CFNumberType kind, const void* value) {
  TXDoubleNumber* number = [[TXDoubleNumber alloc] init];
  switch (kind) {
    case kCFNumberSInt8Type: case kCFNumberCharType:
      number->kind = kCFNumberSInt32Type;
      number->integer = *static_cast<const std::int8_t*>(value);
      break;
    case kCFNumberSInt16Type: case kCFNumberShortType:
      number->kind = kCFNumberSInt32Type;
      number->integer = *static_cast<const std::int16_t*>(value);
      break;
    case kCFNumberSInt32Type: case kCFNumberIntType:
      number->kind = kCFNumberSInt32Type;
      number->integer = *static_cast<const std::int32_t*>(value);
      break;
    case kCFNumberFloat32Type: case kCFNumberFloatType:
      number->kind = kCFNumberFloat32Type;
      number->floating = *static_cast<const float*>(value);
      break;
    case kCFNumberFloat64Type: case kCFNumberDoubleType: case kCFNumberCGFloatType:
      number->kind = kCFNumberFloat64Type;
      number->floating = *static_cast<const double*>(value);
      break;
    default:
      number->kind = kCFNumberSInt64Type;
      number->integer = *static_cast<const std::int64_t*>(value);
      break;
  }
  return number;
}

std::size_t axValueSize(AXValueType kind) {
  switch (kind) {
    case kAXValueTypeCGPoint: return sizeof(CGPoint);
    case kAXValueTypeCGSize: return sizeof(CGSize);
    case kAXValueTypeCGRect: return sizeof(CGRect);
    case kAXValueTypeCFRange: return sizeof(CFRange);
    case kAXValueTypeAXError: return sizeof(SdkAXError);
    default: return 0;
  }
}

id newAxValue(AXValueType kind, const void* value) {
  const std::size_t size = axValueSize(kind);
  if (size == 0) return nil;
  TXDoubleAXValue* object = [[TXDoubleAXValue alloc] init];
  object->kind = kind;
  std::memset(object->bytes, 0, sizeof object->bytes);
  std::memcpy(object->bytes, value, size);
  return object;
}

id newElement(const AxElement& element) {
  if (!element) return nil;
  TXDoubleElement* object = [[TXDoubleElement alloc] init];
  object->element = new AxElement(element);
  return object;
}

id newEvent(const InputEvent& event) {
  if (!event) return nil;
  TXDoubleEvent* object = [[TXDoubleEvent alloc] init];
  object->event = new InputEvent(event);
  return object;
}

NSString* newString(const std::string& utf8) {
  NSString* string = [[NSString alloc] initWithBytes:utf8.data()
                                              length:utf8.size()
                                            encoding:NSUTF8StringEncoding];
  if (string != nil) return string;
  const std::vector<unichar> characters = utf16OfLenient(utf8);
  return [[NSString alloc] initWithCharacters:characters.data() length:characters.size()];
}

id retainedBoolean(bool value) {
  return [static_cast<id>(const_cast<void*>(static_cast<const void*>(value ? kCFBooleanTrue : kCFBooleanFalse))) retain];
}

std::string utf8Of(NSString* string) {
  std::string out;
  const NSUInteger length = [string length];
  std::vector<unichar> units(length);
  if (length != 0) [string getCharacters:units.data() range:NSMakeRange(0, length)];
  for (NSUInteger i = 0; i < length; ++i) {
    const unichar unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      out += '?';
    } else {
      appendUtf8(out, unit);
    }
  }
  return out;
}

id newCfValue(const AxValue& value) {
  if (const auto* text = value.get<std::string>()) return newString(*text);
  if (const auto* integer = value.get<std::int64_t>()) return newNumber(kCFNumberSInt64Type, integer);
  if (const auto* floating = value.get<double>()) return newNumber(kCFNumberFloat64Type, floating);
  if (const auto* single = value.get<float>()) return newNumber(kCFNumberFloat32Type, single);
  if (const auto* flag = value.get<bool>()) return retainedBoolean(*flag);
  if (const auto* point = value.get<AxPoint>()) {
    const CGPoint cg{point->x, point->y};
    return newAxValue(kAXValueTypeCGPoint, &cg);
  }
  if (const auto* size = value.get<AxSize>()) {
    const CGSize cg{size->width, size->height};
    return newAxValue(kAXValueTypeCGSize, &cg);
  }
  if (const auto* rect = value.get<AxRect>()) {
    const CGRect cg{{rect->origin.x, rect->origin.y}, {rect->size.width, rect->size.height}};
    return newAxValue(kAXValueTypeCGRect, &cg);
  }
  if (const auto* url = value.get<AxUrl>()) {
    NSString* string = [newString(url->absoluteString) autorelease];
    return [[NSURL alloc] initWithString:string];
  }
  if (const auto* element = value.get<AxElement>()) return newElement(*element);
  if (const auto* items = value.get<AxArray>()) {
    NSMutableArray* array = [[NSMutableArray alloc] initWithCapacity:items->size()];
    for (const AxValue& item : *items) {
      id object = newCfValue(item);
      [array addObject:object != nil ? object : [NSNull null]];
      [object release];
    }
    return array;
  }
  if (const auto* attributed = value.get<AxAttributedString>()) {
    TXDoubleAttributedString* object = [[TXDoubleAttributedString alloc] init];
    object->text = newString(attributed->text);
    return object;
  }
  if (const auto* unmapped = value.get<AxUnmappedValue>()) {
    if (unmapped->typeName == "CFRange") {
      const CFRange range{0, 0};
      return newAxValue(kAXValueTypeCFRange, &range);
    }
    if (unmapped->typeName == "AXError") {
      const SdkAXError error = SdkAXErrorFailure;
      return newAxValue(kAXValueTypeAXError, &error);
    }
    TXDoubleOpaque* opaque = [[TXDoubleOpaque alloc] init];
    opaque->type = opaqueType(unmapped->typeName);
    return opaque;
  }
  return nil;
}

AxValue simValueOf(id object) {
  switch (typeIdOf(object)) {
    case 0: return AxValue{};
    case kTypeString: return AxValue(utf8Of(object));
    case kTypeNumber: {
      TXDoubleNumber* number = object;
      if (number->kind == kCFNumberFloat32Type) return AxValue(static_cast<float>(number->floating));
      if (number->kind == kCFNumberFloat64Type) return AxValue(number->floating);
      return AxValue(number->integer);
    }
    case kTypeBoolean: return AxValue(static_cast<bool>(static_cast<TXDoubleBoolean*>(object)->value));
    case kTypeAXValue: {
      TXDoubleAXValue* value = object;
      CGRect rect{};
      std::memcpy(&rect, value->bytes, sizeof rect);
      switch (value->kind) {
        case kAXValueTypeCGPoint: return AxValue(AxPoint{rect.origin.x, rect.origin.y});
        case kAXValueTypeCGSize: return AxValue(AxSize{rect.origin.x, rect.origin.y});
        case kAXValueTypeCGRect:
          return AxValue(AxRect{{rect.origin.x, rect.origin.y}, {rect.size.width, rect.size.height}});
        case kAXValueTypeCFRange: return AxValue(AxUnmappedValue{"CFRange"});
        default: return AxValue(AxUnmappedValue{"AXError"});
      }
    }
    case kTypeUrl: return AxValue(AxUrl{utf8Of([[static_cast<NSURL*>(object) absoluteURL] absoluteString])});
    case kTypeAXUIElement: return AxValue(*static_cast<TXDoubleElement*>(object)->element);
    case kTypeArray: {
      AxArray items;
      for (id item in static_cast<NSArray*>(object)) items.push_back(simValueOf(item));
      return AxValue(std::move(items));
    }
    case kTypeAttributedString:
      return AxValue(AxAttributedString{utf8Of(static_cast<TXDoubleAttributedString*>(object)->text)});
    default: return AxValue(AxUnmappedValue{typeNameOf(typeIdOf(object))});
  }
}

TXDoubleElement* elementOf(const void* ref, const char* call) {
  if (ref == nullptr) return nil;
  checkAlive(ref, call);
  id object = static_cast<id>(const_cast<void*>(ref));
  if (![object isKindOfClass:[TXDoubleElement class]])
    violation(call, "is given " + describeObject(ref) + ", which is not an AXUIElement");
  return object;
}

TXDoubleEvent* eventOf(const void* ref, const char* call) {
  if (ref == nullptr) violation(call, "is given a NULL event");
  checkAlive(ref, call);
  id object = static_cast<id>(const_cast<void*>(ref));
  if (![object isKindOfClass:[TXDoubleEvent class]])
    violation(call, "is given " + describeObject(ref) + ", which is not a CGEvent");
  return object;
}

}  // namespace apple_double
