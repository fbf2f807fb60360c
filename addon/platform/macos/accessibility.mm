// The AXUIElement calls (ApplicationServices), one per interface function. A null element or
// an attribute name that is not UTF-8 is refused with kAXErrorIllegalArgument before any call,
// as the framework itself would refuse a null argument.
#include <cstdint>
#include <vector>

#include "platform/macos/conversion.h"
#include "platform/macos/handles.h"

using macos::cfString;
using macos::elementRef;

AXError platform::copyAttributeValue(const AxElement& element, std::string_view attribute,
                                     AxValue& value) {
  value = AxValue{};
  CfOwner<CFStringRef> name = cfString(attribute);
  if (elementRef(element) == nullptr || !name) return kAXErrorIllegalArgument;
  CfOwner<CFTypeRef> raw;
  const AXError error = AXUIElementCopyAttributeValue(elementRef(element), name.get(), raw.out());
  if (error == kAXErrorSuccess) value = macos::axValueFromCf(raw.get());
  return error;
}

namespace {

// One item of the array AXUIElementCopyMultipleAttributeValues answers with (borrowed: the
// array owns it). A failed attribute is an AXValue of the AXError kind holding its error.
AxAttributeRead attributeReadOf(CFTypeRef item) {
  if (item == nullptr || item == kCFNull) return {kAXErrorNoValue, {}};
  if (CFGetTypeID(item) == AXValueGetTypeID() &&
      AXValueGetType(static_cast<AXValueRef>(item)) == kAXValueTypeAXError) {
    std::int32_t code = kAXErrorFailure;
    if (!AXValueGetValue(static_cast<AXValueRef>(item), kAXValueTypeAXError, &code) ||
        code == kAXErrorSuccess)
      code = kAXErrorFailure;
    return {code, {}};
  }
  return {kAXErrorSuccess, macos::axValueFromCf(item)};
}

}  // namespace

AXError platform::copyMultipleAttributeValues(const AxElement& element,
                                              std::span<const std::string_view> attributes,
                                              std::vector<AxAttributeRead>& reads) {
  reads.clear();
  if (elementRef(element) == nullptr || attributes.empty()) return kAXErrorIllegalArgument;
  std::vector<CfOwner<CFStringRef>> names;
  std::vector<CFTypeRef> refs;
  names.reserve(attributes.size());
  refs.reserve(attributes.size());
  for (std::string_view attribute : attributes) {
    names.push_back(cfString(attribute));
    if (!names.back()) return kAXErrorIllegalArgument;
    refs.push_back(names.back().get());
  }
  const CFIndex count = static_cast<CFIndex>(refs.size());
  CfOwner<CFArrayRef> list(
      CFArrayCreate(kCFAllocatorDefault, refs.data(), count, &kCFTypeArrayCallBacks));
  if (!list) return kAXErrorIllegalArgument;
  CfOwner<CFArrayRef> raw;
  const AXError error = AXUIElementCopyMultipleAttributeValues(
      elementRef(element), list.get(), static_cast<AXCopyMultipleAttributeOptions>(0), raw.out());
  if (error != kAXErrorSuccess) return error;
  // Anything but one item per attribute is no answer to rely on: a failure of the whole call,
  // which the caller answers with single reads. `raw` releases the array and its items.
  if (!raw || CFGetTypeID(raw.get()) != CFArrayGetTypeID() || CFArrayGetCount(raw.get()) != count)
    return kAXErrorFailure;
  reads.reserve(refs.size());
  for (CFIndex i = 0; i < count; ++i)
    reads.push_back(attributeReadOf(CFArrayGetValueAtIndex(raw.get(), i)));
  return kAXErrorSuccess;
}

AXError platform::setAttributeValue(const AxElement& element, std::string_view attribute,
                                    const AxValue& value) {
  CfOwner<CFStringRef> name = cfString(attribute);
  CfOwner<CFTypeRef> raw = macos::cfFromAxValue(value);
  if (elementRef(element) == nullptr || !name || !raw) return kAXErrorIllegalArgument;
  return AXUIElementSetAttributeValue(elementRef(element), name.get(), raw.get());
}

AXError platform::isAttributeSettable(const AxElement& element, std::string_view attribute,
                                      bool& settable) {
  settable = false;
  CfOwner<CFStringRef> name = cfString(attribute);
  if (elementRef(element) == nullptr || !name) return kAXErrorIllegalArgument;
  Boolean flag = false;
  const AXError error = AXUIElementIsAttributeSettable(elementRef(element), name.get(), &flag);
  settable = error == kAXErrorSuccess && flag;
  return error;
}

AXError platform::copyActionNames(const AxElement& element, std::vector<std::string>& names) {
  names.clear();
  if (elementRef(element) == nullptr) return kAXErrorIllegalArgument;
  CfOwner<CFArrayRef> raw;
  const AXError error = AXUIElementCopyActionNames(elementRef(element), raw.out());
  if (error != kAXErrorSuccess || !raw) return error;
  const CFIndex count = CFArrayGetCount(raw.get());
  for (CFIndex i = 0; i < count; ++i) {
    CFTypeRef name = CFArrayGetValueAtIndex(raw.get(), i);
    if (name != nullptr && CFGetTypeID(name) == CFStringGetTypeID())
      names.push_back(macos::stdString(static_cast<CFStringRef>(name)));
  }
  return error;
}

AXError platform::performAction(const AxElement& element, std::string_view action) {
  CfOwner<CFStringRef> name = cfString(action);
  if (elementRef(element) == nullptr || !name) return kAXErrorIllegalArgument;
  return AXUIElementPerformAction(elementRef(element), name.get());
}

AXError platform::setMessagingTimeout(const AxElement& element, float seconds) {
  if (elementRef(element) == nullptr) return kAXErrorIllegalArgument;
  return AXUIElementSetMessagingTimeout(elementRef(element), seconds);
}

AXError platform::copyElementAtPosition(const AxElement& application, float x, float y,
                                        AxElement& hit) {
  hit = AxElement{};
  if (elementRef(application) == nullptr) return kAXErrorIllegalArgument;
  CfOwner<AXUIElementRef> raw;
  const AXError error = AXUIElementCopyElementAtPosition(elementRef(application), x, y, raw.out());
  if (error == kAXErrorSuccess) hit = macos::wrapElement(std::move(raw));
  return error;
}

AxElement platform::createApplicationElement(ProcessId pid) {
  return macos::wrapElement(CfOwner<AXUIElementRef>(AXUIElementCreateApplication(pid)));
}

AxElement platform::createSystemWideElement() {
  AxElement element = macos::wrapElement(CfOwner<AXUIElementRef>(AXUIElementCreateSystemWide()));
  if (element) element.ref->systemWide = true;
  return element;
}

bool platform::isSystemWideElement(const AxElement& element) {
  return element && element.ref->systemWide;
}

AXError platform::getElementPid(const AxElement& element, ProcessId& pid) {
  if (elementRef(element) == nullptr) return kAXErrorIllegalArgument;
  pid_t owner = 0;
  const AXError error = AXUIElementGetPid(elementRef(element), &owner);
  if (error == kAXErrorSuccess) pid = owner;
  return error;
}

bool platform::elementsEqual(const AxElement& a, const AxElement& b) {
  if (elementRef(a) == nullptr || elementRef(b) == nullptr)
    return elementRef(a) == nullptr && elementRef(b) == nullptr;
  return CFEqual(elementRef(a), elementRef(b));
}

std::size_t platform::elementHash(const AxElement& element) {
  if (elementRef(element) == nullptr) return 0;
  return static_cast<std::size_t>(CFHash(elementRef(element)));
}
