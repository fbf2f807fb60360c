// The narrow platform interface: the only way work code reaches macOS. Each function maps to
// one platform call so that platform/macos stays a thin translation; platform/simulated
// implements the same functions over an in-memory desktop for tests.
#pragma once

#include "platform/accessibility_api.h"
#include "platform/activation_api.h"
#include "platform/ax_types.h"
#include "platform/desktop_api.h"
#include "platform/exception_api.h"
#include "platform/input_api.h"
