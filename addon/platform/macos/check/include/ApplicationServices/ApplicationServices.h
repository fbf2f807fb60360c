// Compile check only, never part of a real build: the CoreGraphics, Accessibility (HIServices)
// and Process Manager declarations that the macOS sources use, written from Apple's public
// reference documentation (no SDK header is copied). Like the real umbrella header it brings
// in CoreFoundation. Names the portable interface shares with the SDK (AXError and its
// constants, the CGEvent constants here, ProcessSerialNumber with CoreFoundation) are declared
// as the SDK declares them, so the check sees the same clash that apple_sdk.h resolves on a Mac.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

// --- CoreGraphics geometry --------------------------------------------------------------
typedef double CGFloat;
// The make functions below fill these records by position, so the order of the fields matters.
struct CGPoint {
  CGFloat x;
  CGFloat y;
};
typedef struct CGPoint CGPoint;
struct CGSize {
  CGFloat width;
  CGFloat height;
};
typedef struct CGSize CGSize;
struct CGRect {
  CGPoint origin;
  CGSize size;
};
typedef struct CGRect CGRect;
inline CGPoint CGPointMake(CGFloat x, CGFloat y) { return CGPoint{x, y}; }
inline CGSize CGSizeMake(CGFloat width, CGFloat height) { return CGSize{width, height}; }
// CGRectMake(10, 20, 300, 200) gives origin (10, 20) and size 300 by 200: the last two arguments
// are extents, not a second corner.
inline CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height) {
  return CGRect{CGPoint{x, y}, CGSize{width, height}};
}

// --- CoreGraphics window list -------------------------------------------------------------
typedef UInt32 CGWindowID;
// The fixed underlying type lets the constant convert implicitly to the CGWindowID parameter of
// the window list call.
enum : CGWindowID { kCGNullWindowID = 0 };
// Apart from the zero value, each option is one bit. Combining two with | yields an integer in
// C++, which must be cast back before it can be passed as this type.
enum CGWindowListOption : UInt32 {
  kCGWindowListOptionAll = 0,
  kCGWindowListOptionOnScreenOnly = 1 << 0,
  kCGWindowListOptionOnScreenAboveWindow = 1 << 1,
  kCGWindowListOptionOnScreenBelowWindow = 1 << 2,
  kCGWindowListOptionIncludingWindow = 1 << 3,
  kCGWindowListExcludeDesktopElements = 1 << 4,
};

// --- CoreGraphics events ----------------------------------------------------------------
typedef struct __CGEvent* CGEventRef;
typedef struct __CGEventSource* CGEventSourceRef;
typedef uint16_t CGKeyCode;
// The values for left down, left up and moved equal the plain int constants in input_api.h. An int
// does not convert to this enum implicitly, so code passing a portable event type needs a cast.
enum CGEventType : UInt32 {
  kCGEventNull = 0,
  kCGEventLeftMouseDown = 1,
  kCGEventLeftMouseUp = 2,
  kCGEventRightMouseDown = 3,
  kCGEventRightMouseUp = 4,
  kCGEventMouseMoved = 5,
  kCGEventLeftMouseDragged = 6,
  kCGEventRightMouseDragged = 7,
  kCGEventKeyDown = 10,
  kCGEventKeyUp = 11,
  kCGEventFlagsChanged = 12,
  kCGEventScrollWheel = 22,
};
enum CGMouseButton : UInt32 {
  kCGMouseButtonLeft = 0,
  kCGMouseButtonRight = 1,
  kCGMouseButtonCenter = 2,
};
enum CGEventTapLocation : UInt32 {
  kCGHIDEventTap = 0,
  kCGSessionEventTap = 1,
  kCGAnnotatedSessionEventTap = 2,
};
// Selects which integer CGEventSetIntegerValueField writes; the portable click state constant has
// the same value, 1.
enum CGEventField : UInt32 {
  kCGMouseEventNumber = 0,
  kCGMouseEventClickState = 1,
};
enum CGScrollEventUnit : UInt32 {
  kCGScrollEventUnitPixel = 0,
  kCGScrollEventUnitLine = 1,
};
// Single bits in a 64-bit type. Shift with Command is 0x120000, and as an integer it needs a cast
// back to CGEventFlags.
enum CGEventFlags : uint64_t {
  kCGEventFlagMaskAlphaShift = 0x00010000,
  kCGEventFlagMaskShift = 0x00020000,
  kCGEventFlagMaskControl = 0x00040000,
  kCGEventFlagMaskAlternate = 0x00080000,
  kCGEventFlagMaskCommand = 0x00100000,
};

// --- Accessibility (HIServices) ---------------------------------------------------------
typedef const struct __AXUIElement* AXUIElementRef;
// A different pointer type from AXUIElementRef, so mixing the two fails to compile. Both convert
// to CFTypeRef implicitly, but coming back takes a cast, which is only valid after the type id has
// been checked.
typedef const struct __AXValue* AXValueRef;
// A distinct enum here, while ax_types.h makes AXError a plain int32_t; this is the clash that the
// renaming resolves. A constant added to the portable header under one of these names must also
// join the define and undef lists in apple_sdk.h, or it is declared twice.
enum AXError : int32_t {
  kAXErrorSuccess = 0,
  kAXErrorFailure = -25200,
  kAXErrorIllegalArgument = -25201,
  kAXErrorInvalidUIElement = -25202,
  kAXErrorInvalidUIElementObserver = -25203,
  kAXErrorCannotComplete = -25204,
  kAXErrorAttributeUnsupported = -25205,
  kAXErrorActionUnsupported = -25206,
  kAXErrorNotificationUnsupported = -25207,
  kAXErrorNotImplemented = -25208,
  kAXErrorNotificationAlreadyRegistered = -25209,
  kAXErrorNotificationNotRegistered = -25210,
  kAXErrorAPIDisabled = -25211,
  kAXErrorNoValue = -25212,
  kAXErrorParameterizedAttributeUnsupported = -25213,
  kAXErrorNotEnoughPrecision = -25214,
};
// Tells which C structure an AXValue holds, and so what the untyped pointers of AXValueCreate and
// AXValueGetValue must point to.
enum AXValueType : UInt32 {
  kAXValueTypeCGPoint = 1,
  kAXValueTypeCGSize = 2,
  kAXValueTypeCGRect = 3,
  kAXValueTypeCFRange = 4,
  kAXValueTypeAXError = 5,
  kAXValueTypeIllegal = 0,
};
// Second spellings of the same enumerators; being macros, they keep the type AXValueType.
#define kAXValueCGPointType kAXValueTypeCGPoint
#define kAXValueCGSizeType kAXValueTypeCGSize
#define kAXValueCGRectType kAXValueTypeCGRect
#define kAXValueCFRangeType kAXValueTypeCFRange
#define kAXValueAXErrorType kAXValueTypeAXError
#define kAXValueIllegalType kAXValueTypeIllegal
// CF_OPTIONS in C++: the integer type, and the option constants in an anonymous enum.
typedef UInt32 AXCopyMultipleAttributeOptions;
// Without this bit, a failed attribute leaves an AXValue holding its error in its slot of the
// result array, and the other attributes are still read.
enum : UInt32 { kAXCopyMultipleAttributeOptionStopOnError = 0x1 };

extern "C" {

// False means the dictionary does not describe a rectangle, and `rect` must then not be used.
bool CGRectMakeWithDictionaryRepresentation(CFDictionaryRef dict, CGRect* rect);

// The caller owns the returned array and must release it; it can be null.
CFArrayRef CGWindowListCopyWindowInfo(CGWindowListOption option, CGWindowID relativeToWindow);
// Inside a braced extern "C" block a const without `extern` would be a definition lacking its
// initialiser, so each key spells the word out.
extern const CFStringRef kCGWindowNumber;
extern const CFStringRef kCGWindowOwnerPID;
extern const CFStringRef kCGWindowOwnerName;
extern const CFStringRef kCGWindowLayer;
extern const CFStringRef kCGWindowName;
extern const CFStringRef kCGWindowBounds;
extern const CFStringRef kCGWindowIsOnscreen;
extern const CFStringRef kCGWindowAlpha;

// Create functions hand over a reference that the caller releases, or null on failure.
CGEventRef CGEventCreateMouseEvent(CGEventSourceRef source, CGEventType mouseType,
                                   CGPoint mouseCursorPosition, CGMouseButton mouseButton);
CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode virtualKey, bool keyDown);
// `wheelCount` says how many wheel values follow. With a count of 1, `wheel1` is the only one and
// nothing goes into the variadic part.
CGEventRef CGEventCreateScrollWheelEvent(CGEventSourceRef source, CGScrollEventUnit units,
                                         uint32_t wheelCount, int32_t wheel1, ...);
void CGEventSetFlags(CGEventRef event, CGEventFlags flags);
void CGEventSetIntegerValueField(CGEventRef event, CGEventField field, int64_t value);
void CGEventSetLocation(CGEventRef event, CGPoint location);
// Posting does not take over the caller's reference, so the event must still be released
// afterwards.
void CGEventPost(CGEventTapLocation tap, CGEventRef event);
void CGEventPostToPid(pid_t pid, CGEventRef event);

// Compared with CFGetTypeID of an untyped attribute value before that value is treated as an
// element.
CFTypeID AXUIElementGetTypeID(void);
AXUIElementRef AXUIElementCreateApplication(pid_t pid);
AXUIElementRef AXUIElementCreateSystemWide(void);
// On success `value` receives a reference the caller must release, which is what CfOwner's out()
// is for.
AXError AXUIElementCopyAttributeValue(AXUIElementRef element, CFStringRef attribute, CFTypeRef* value);
AXError AXUIElementCopyMultipleAttributeValues(AXUIElementRef element, CFArrayRef attributes,
                                               AXCopyMultipleAttributeOptions options,
                                               CFArrayRef* values);
AXError AXUIElementSetAttributeValue(AXUIElementRef element, CFStringRef attribute, CFTypeRef value);
// Boolean is an unsigned char, so the address of a C++ bool cannot be passed here.
AXError AXUIElementIsAttributeSettable(AXUIElementRef element, CFStringRef attribute, Boolean* settable);
AXError AXUIElementCopyActionNames(AXUIElementRef element, CFArrayRef* names);
AXError AXUIElementPerformAction(AXUIElementRef element, CFStringRef action);
AXError AXUIElementSetMessagingTimeout(AXUIElementRef element, float timeoutInSeconds);
// Takes floats, whereas AxPoint holds doubles, so coordinates are narrowed on the way in. The
// element found is owned by the caller.
AXError AXUIElementCopyElementAtPosition(AXUIElementRef application, float x, float y,
                                         AXUIElementRef* element);
AXError AXUIElementGetPid(AXUIElementRef element, pid_t* pid);

CFTypeID AXValueGetTypeID(void);
AXValueRef AXValueCreate(AXValueType theType, const void* valuePtr);
AXValueType AXValueGetType(AXValueRef value);
// Returns false when `theType` is not the type the value holds. The compiler cannot check
// `valuePtr`, so it must point to the structure that `theType` names.
Boolean AXValueGetValue(AXValueRef value, AXValueType theType, void* valuePtr);

// Process Manager (HIServices); ProcessSerialNumber itself comes with CoreFoundation.
OSStatus GetProcessForPID(pid_t pid, ProcessSerialNumber* psn);
// These calls report an OSStatus, where 0 is success, not an AXError; the two sets of codes must
// not be mixed.
OSStatus SetFrontProcessWithOptions(const ProcessSerialNumber* inProcess, OptionBits inOptions);
OSStatus GetFrontProcess(ProcessSerialNumber* PSN);
OSStatus GetProcessPID(const ProcessSerialNumber* psn, pid_t* pid);

}  // extern "C"
