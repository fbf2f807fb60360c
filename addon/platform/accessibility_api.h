// The accessibility calls the addon makes, one function per AXUIElement call. Work code uses
// the access layer (frame/access.h) instead of calling these directly, so that every call is
// bounded by the operation's budget.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ax_types.h"

namespace platform {

// AXUIElementCopyAttributeValue. On failure `value` is left null.
AXError copyAttributeValue(const AxElement& element, std::string_view attribute, AxValue& value);

// AXUIElementCopyMultipleAttributeValues with options 0, so that one failed attribute does not
// fail the others: one message for all of them. On success `reads` holds one entry per
// attribute, in order, each failed one with the error its single read would report (a missing
// attribute kAXErrorAttributeUnsupported or kAXErrorNoValue). When the call fails as a whole,
// `reads` is empty.
AXError copyMultipleAttributeValues(const AxElement& element,
                                    std::span<const std::string_view> attributes,
                                    std::vector<AxAttributeRead>& reads);

// AXUIElementSetAttributeValue.
AXError setAttributeValue(const AxElement& element, std::string_view attribute,
                          const AxValue& value);

// AXUIElementIsAttributeSettable. On failure `settable` is false.
AXError isAttributeSettable(const AxElement& element, std::string_view attribute,
                            bool& settable);

// AXUIElementCopyActionNames. On failure `names` is empty.
AXError copyActionNames(const AxElement& element, std::vector<std::string>& names);

// AXUIElementPerformAction.
AXError performAction(const AxElement& element, std::string_view action);

// AXUIElementSetMessagingTimeout: how long calls on this handle wait for the target
// application. 0 means the global timeout; on the system-wide element it sets the global one.
AXError setMessagingTimeout(const AxElement& element, float seconds);

// AXUIElementCopyElementAtPosition (a hit test in accessibility screen points). On failure
// `hit` is null.
AXError copyElementAtPosition(const AxElement& application, float x, float y, AxElement& hit);

// AXUIElementCreateApplication: always a handle, even for a process that is gone (calls on
// it then fail).
AxElement createApplicationElement(ProcessId pid);

// AXUIElementCreateSystemWide.
AxElement createSystemWideElement();

// The handle was made by createSystemWideElement (that element's messaging timeout is the
// process's default).
bool isSystemWideElement(const AxElement& element);

// AXUIElementGetPid.
AXError getElementPid(const AxElement& element, ProcessId& pid);

// CFEqual on two elements (null equals only null).
bool elementsEqual(const AxElement& a, const AxElement& b);

// CFHash, consistent with elementsEqual (for visited sets keyed by element equality).
std::size_t elementHash(const AxElement& element);

}  // namespace platform
