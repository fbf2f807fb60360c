// The AXUIElement and AXValue functions over the simulated desktop: each call is the simulated
// platform call of the same name, so the desktop's faults, latencies, reactions and call log
// apply as they do to the simulated build. Results follow the Create/Copy rule (ledger).
#include <cstring>
#include <string>
#include <vector>

#include "platform/accessibility_api.h"
#include "platform/apple_double/ledger.h"
#include "platform/apple_double/objects.h"

using namespace apple_double;

namespace {

SdkAXError axError(AXError error) { return static_cast<SdkAXError>(error); }

// The attribute or action name; false (a NULL or non-string name) is kAXErrorIllegalArgument.
bool nameOf(CFStringRef ref, const char* call, std::string& name) {
  if (ref == nullptr) return false;
  checkAlive(ref, call);
  id object = static_cast<id>(const_cast<void*>(static_cast<const void*>(ref)));
  if (typeIdOf(object) != kTypeString) violation(call, "is given " + describeObject(ref) + " as a name");
  name = utf8Of(object);
  return true;
}

template <class Ref>
void handOutTo(Ref* out, id object, const char* creator) {
  noteCreated(object, creator);
  *out = reinterpret_cast<Ref>(object);
}

}  // namespace

extern "C" {

CFTypeID AXUIElementGetTypeID(void) { return kTypeAXUIElement; }
CFTypeID AXValueGetTypeID(void) { return kTypeAXValue; }

AXUIElementRef AXUIElementCreateApplication(pid_t pid) {
  @autoreleasepool {
    id element = newElement(platform::createApplicationElement(pid));
    noteCreated(element, "AXUIElementCreateApplication");
    return reinterpret_cast<AXUIElementRef>(element);
  }
}

AXUIElementRef AXUIElementCreateSystemWide(void) {
  @autoreleasepool {
    id element = newElement(platform::createSystemWideElement());
    noteCreated(element, "AXUIElementCreateSystemWide");
    return reinterpret_cast<AXUIElementRef>(element);
  }
}

SdkAXError AXUIElementCopyAttributeValue(AXUIElementRef element, CFStringRef attribute, CFTypeRef* value) {
  @autoreleasepool {
    const char* call = "AXUIElementCopyAttributeValue";
    TXDoubleElement* target = elementOf(element, call);
    std::string name;
    if (value == nullptr) violation(call, "is given no place for the value");
    *value = nullptr;
    if (target == nil || !nameOf(attribute, call, name)) return SdkAXErrorIllegalArgument;
    AxValue read;
    const AXError error = platform::copyAttributeValue(*target->element, name, read);
    if (error == kAXErrorSuccess) handOutTo(value, newCfValue(read), call);
    return axError(error);
  }
}

// Options 0: each failed attribute is an AXValue of the AXError kind in its place; with
// kAXCopyMultipleAttributeOptionStopOnError the first failure fails the whole call.
SdkAXError AXUIElementCopyMultipleAttributeValues(AXUIElementRef element, CFArrayRef attributes,
                                                  AXCopyMultipleAttributeOptions options, CFArrayRef* values) {
  @autoreleasepool {
    const char* call = "AXUIElementCopyMultipleAttributeValues";
    TXDoubleElement* target = elementOf(element, call);
    if (values == nullptr) violation(call, "is given no place for the values");
    *values = nullptr;
    if (target == nil || attributes == nullptr) return SdkAXErrorIllegalArgument;
    checkAlive(attributes, call);
    id list = static_cast<id>(const_cast<void*>(static_cast<const void*>(attributes)));
    if (typeIdOf(list) != kTypeArray) violation(call, "is given " + describeObject(attributes) + " as the names");
    std::vector<std::string> names;
    for (id item in static_cast<NSArray*>(list)) {
      if (typeIdOf(item) != kTypeString) violation(call, "is given a name that is not a CFString");
      names.push_back(utf8Of(item));
    }
    const std::vector<std::string_view> views(names.begin(), names.end());
    std::vector<AxAttributeRead> reads;
    const AXError error = platform::copyMultipleAttributeValues(*target->element, views, reads);
    if (error != kAXErrorSuccess) return axError(error);
    NSMutableArray* answer = [[NSMutableArray alloc] initWithCapacity:reads.size()];
    for (const AxAttributeRead& read : reads) {
      if (read.error != kAXErrorSuccess && (options & kAXCopyMultipleAttributeOptionStopOnError) != 0) {
        [answer release];
        return axError(read.error);
      }
      id item = read.error != kAXErrorSuccess ? newAxValue(kAXValueTypeAXError, &read.error) : newCfValue(read.value);
      [answer addObject:item != nil ? item : [NSNull null]];
      [item release];
    }
    handOutTo(values, answer, call);
    return SdkAXErrorSuccess;
  }
}

SdkAXError AXUIElementSetAttributeValue(AXUIElementRef element, CFStringRef attribute, CFTypeRef value) {
  @autoreleasepool {
    const char* call = "AXUIElementSetAttributeValue";
    TXDoubleElement* target = elementOf(element, call);
    std::string name;
    if (target == nil || !nameOf(attribute, call, name) || value == nullptr) return SdkAXErrorIllegalArgument;
    checkAlive(value, call);
    return axError(platform::setAttributeValue(*target->element, name,
                                               simValueOf(static_cast<id>(const_cast<void*>(value)))));
  }
}

SdkAXError AXUIElementIsAttributeSettable(AXUIElementRef element, CFStringRef attribute, Boolean* settable) {
  @autoreleasepool {
    const char* call = "AXUIElementIsAttributeSettable";
    TXDoubleElement* target = elementOf(element, call);
    std::string name;
    if (settable == nullptr) violation(call, "is given no place for the answer");
    if (target == nil || !nameOf(attribute, call, name)) return SdkAXErrorIllegalArgument;
    bool flag = false;
    const AXError error = platform::isAttributeSettable(*target->element, name, flag);
    if (error == kAXErrorSuccess) *settable = flag;
    return axError(error);
  }
}

SdkAXError AXUIElementCopyActionNames(AXUIElementRef element, CFArrayRef* names) {
  @autoreleasepool {
    const char* call = "AXUIElementCopyActionNames";
    TXDoubleElement* target = elementOf(element, call);
    if (names == nullptr) violation(call, "is given no place for the names");
    *names = nullptr;
    if (target == nil) return SdkAXErrorIllegalArgument;
    std::vector<std::string> actions;
    const AXError error = platform::copyActionNames(*target->element, actions);
    if (error != kAXErrorSuccess) return axError(error);
    NSMutableArray* answer = [[NSMutableArray alloc] initWithCapacity:actions.size()];
    for (const std::string& action : actions) {
      NSString* string = newString(action);
      [answer addObject:string];
      [string release];
    }
    handOutTo(names, answer, call);
    return SdkAXErrorSuccess;
  }
}

SdkAXError AXUIElementPerformAction(AXUIElementRef element, CFStringRef action) {
  @autoreleasepool {
    const char* call = "AXUIElementPerformAction";
    TXDoubleElement* target = elementOf(element, call);
    std::string name;
    if (target == nil || !nameOf(action, call, name)) return SdkAXErrorIllegalArgument;
    return axError(platform::performAction(*target->element, name));
  }
}

SdkAXError AXUIElementSetMessagingTimeout(AXUIElementRef element, float timeoutInSeconds) {
  @autoreleasepool {
    TXDoubleElement* target = elementOf(element, "AXUIElementSetMessagingTimeout");
    if (target == nil || !(timeoutInSeconds >= 0)) return SdkAXErrorIllegalArgument;
    return axError(platform::setMessagingTimeout(*target->element, timeoutInSeconds));
  }
}

SdkAXError AXUIElementCopyElementAtPosition(AXUIElementRef application, float x, float y, AXUIElementRef* element) {
  @autoreleasepool {
    const char* call = "AXUIElementCopyElementAtPosition";
    TXDoubleElement* target = elementOf(application, call);
    if (element == nullptr) violation(call, "is given no place for the element");
    *element = nullptr;
    if (target == nil) return SdkAXErrorIllegalArgument;
    AxElement hit;
    const AXError error = platform::copyElementAtPosition(*target->element, x, y, hit);
    if (error == kAXErrorSuccess) handOutTo(element, newElement(hit), call);
    return axError(error);
  }
}

SdkAXError AXUIElementGetPid(AXUIElementRef element, pid_t* pid) {
  @autoreleasepool {
    TXDoubleElement* target = elementOf(element, "AXUIElementGetPid");
    if (pid == nullptr) violation("AXUIElementGetPid", "is given no place for the pid");
    if (target == nil) return SdkAXErrorIllegalArgument;
    ProcessId owner = 0;
    const AXError error = platform::getElementPid(*target->element, owner);
    if (error == kAXErrorSuccess) *pid = owner;
    return axError(error);
  }
}

AXValueRef AXValueCreate(AXValueType theType, const void* valuePtr) {
  if (valuePtr == nullptr) violation("AXValueCreate", "is given no value");
  @autoreleasepool {
    id value = newAxValue(theType, valuePtr);
    noteCreated(value, "AXValueCreate");
    return reinterpret_cast<AXValueRef>(value);
  }
}

AXValueType AXValueGetType(AXValueRef value) {
  if (value == nullptr) violation("AXValueGetType", "is given NULL");
  checkAlive(value, "AXValueGetType");
  @autoreleasepool {
    id object = static_cast<id>(const_cast<void*>(static_cast<const void*>(value)));
    if (typeIdOf(object) != kTypeAXValue) violation("AXValueGetType", "is given " + describeObject(value));
    return static_cast<TXDoubleAXValue*>(object)->kind;
  }
}

// False, with nothing written, when the value is of another kind.
Boolean AXValueGetValue(AXValueRef value, AXValueType theType, void* valuePtr) {
  if (value == nullptr || valuePtr == nullptr) violation("AXValueGetValue", "is given NULL");
  checkAlive(value, "AXValueGetValue");
  @autoreleasepool {
    id object = static_cast<id>(const_cast<void*>(static_cast<const void*>(value)));
    if (typeIdOf(object) != kTypeAXValue) violation("AXValueGetValue", "is given " + describeObject(value));
    TXDoubleAXValue* axValue = object;
    if (axValue->kind != theType) return false;
    const std::size_t size = axValueSize(theType);
    if (size == 0) return false;
    std::memcpy(valuePtr, axValue->bytes, size);
    return true;
  }
}

}  // extern "C"
