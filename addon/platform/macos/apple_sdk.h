// The Apple frameworks together with the portable platform interface, in one translation unit.
//
// The portable headers spell a few names exactly as the SDK does, with the same values: the
// AXError type and its constants, the CoreGraphics event constants and the Carbon
// ProcessSerialNumber record. Both cannot be declared twice, so the SDK's declarations are
// renamed (prefix "Sdk") while its headers are read; afterwards the plain names are the
// portable ones, and values cross between the two only through explicit conversions here.
// This relies on textual inclusion: build without Clang modules (Ninja or Makefiles do; with
// the Xcode generator set CLANG_ENABLE_MODULES to NO).
#pragma once

// CarbonCore's AssertMacros would otherwise define check(), verify() and require() as macros.
#ifndef __ASSERT_MACROS_DEFINE_VERSIONS_WITHOUT_UNDERSCORES
#define __ASSERT_MACROS_DEFINE_VERSIONS_WITHOUT_UNDERSCORES 0
#endif

#define AXError SdkAXError
#define kAXErrorSuccess SdkAXErrorSuccess
#define kAXErrorFailure SdkAXErrorFailure
#define kAXErrorIllegalArgument SdkAXErrorIllegalArgument
#define kAXErrorInvalidUIElement SdkAXErrorInvalidUIElement
#define kAXErrorCannotComplete SdkAXErrorCannotComplete
#define kAXErrorAttributeUnsupported SdkAXErrorAttributeUnsupported
#define kAXErrorActionUnsupported SdkAXErrorActionUnsupported
#define kAXErrorAPIDisabled SdkAXErrorAPIDisabled
#define kAXErrorNoValue SdkAXErrorNoValue
#define kCGEventLeftMouseDown SdkCGEventLeftMouseDown
#define kCGEventLeftMouseUp SdkCGEventLeftMouseUp
#define kCGEventMouseMoved SdkCGEventMouseMoved
#define kCGMouseButtonLeft SdkCGMouseButtonLeft
#define kCGHIDEventTap SdkCGHIDEventTap
#define kCGMouseEventClickState SdkCGMouseEventClickState
#define kCGScrollEventUnitPixel SdkCGScrollEventUnitPixel
#define kCGScrollEventUnitLine SdkCGScrollEventUnitLine
#define kCGEventFlagMaskShift SdkCGEventFlagMaskShift
#define kCGEventFlagMaskCommand SdkCGEventFlagMaskCommand
#define ProcessSerialNumber SdkProcessSerialNumber

#import <ApplicationServices/ApplicationServices.h>
#import <Foundation/Foundation.h>
#import <AppKit/AppKit.h>

#undef AXError
#undef kAXErrorSuccess
#undef kAXErrorFailure
#undef kAXErrorIllegalArgument
#undef kAXErrorInvalidUIElement
#undef kAXErrorCannotComplete
#undef kAXErrorAttributeUnsupported
#undef kAXErrorActionUnsupported
#undef kAXErrorAPIDisabled
#undef kAXErrorNoValue
#undef kCGEventLeftMouseDown
#undef kCGEventLeftMouseUp
#undef kCGEventMouseMoved
#undef kCGMouseButtonLeft
#undef kCGHIDEventTap
#undef kCGMouseEventClickState
#undef kCGScrollEventUnitPixel
#undef kCGScrollEventUnitLine
#undef kCGEventFlagMaskShift
#undef kCGEventFlagMaskCommand
#undef ProcessSerialNumber

#include "platform/platform.h"
#include "platform/text_api.h"
