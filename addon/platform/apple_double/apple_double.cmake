# The second build of the module off Apple: the same work objects linked with the real
# platform/macos/*.mm, compiled by clang as Objective-C++ (manual retain/release) against
# GNUstep's Foundation headers and our declarations of the Apple functions, over the double of
# the Apple APIs in this folder (a shared library on the simulated desktop that shows only the
# Apple names). Output: ${TARNIX_DIST_DIR}/addon-apple-double/. Never part of an Apple build.
#
# Included from addon/CMakeLists.txt after tarnix_addon_work is defined.

set(tarnixDouble "${CMAKE_CURRENT_SOURCE_DIR}/platform/apple_double")
set(tarnixMacos "${CMAKE_CURRENT_SOURCE_DIR}/platform/macos")
set(tarnixGnustepHeaders /usr/include/GNUstep)
if(NOT EXISTS "${tarnixGnustepHeaders}/Foundation/Foundation.h")
  message(FATAL_ERROR "GNUstep's headers are missing (Debian: libgnustep-gui-dev); run scripts/setup")
endif()
find_library(TARNIX_GNUSTEP_BASE gnustep-base REQUIRED)
find_library(TARNIX_OBJC_RUNTIME NAMES objc libobjc.so.4 REQUIRED)
execute_process(COMMAND gcc -print-file-name=include OUTPUT_VARIABLE tarnixObjcRuntimeHeaders
                OUTPUT_STRIP_TRAILING_WHITESPACE)

# clang is the compiler: GCC's Objective-C++ does not take @autoreleasepool.
if(NOT CMAKE_OBJCXX_COMPILER)
  find_program(TARNIX_CLANGXX clang++ REQUIRED)
  set(CMAKE_OBJCXX_COMPILER "${TARNIX_CLANGXX}")
endif()
enable_language(OBJCXX)

# The flags of platform/macos/check/check-sources.sh: GNU runtime, MRC, our Apple declarations
# before GNUstep's headers.
function(tarnix_apple_objcxx target)
  set_target_properties(${target} PROPERTIES
    OBJCXX_STANDARD 20 OBJCXX_STANDARD_REQUIRED ON OBJCXX_EXTENSIONS OFF POSITION_INDEPENDENT_CODE ON)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:OBJCXX>:-fobjc-exceptions -fexceptions -fno-objc-arc -fobjc-runtime=gcc
      -fconstant-string-class=NSConstantString -Wall -Wextra -Werror=objc-method-access>)
  target_compile_definitions(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:OBJCXX>:GNUSTEP GNUSTEP_BASE_LIBRARY=1 GNU_GUI_LIBRARY=1 GNU_RUNTIME=1 _NATIVE_OBJC_EXCEPTIONS>)
  target_include_directories(${target} SYSTEM BEFORE PRIVATE "${tarnixMacos}/check/include" "${tarnixGnustepHeaders}")
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:OBJCXX>:-idirafter ${tarnixObjcRuntimeHeaders}>)
  target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}" "${TARNIX_NODE_API_INCLUDE}")
  target_compile_definitions(${target} PRIVATE NAPI_VERSION=8)
endfunction()

# --- The double: the simulated desktop behind the Apple names -----------------------------
file(GLOB tarnixSimulatedSources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/platform/simulated/*.cpp")
list(FILTER tarnixSimulatedSources EXCLUDE REGEX "/js_bindings\\.cpp$")  # exports.cpp wraps it
file(GLOB tarnixDoubleSources CONFIGURE_DEPENDS "${tarnixDouble}/*.mm" "${tarnixDouble}/*.cpp")
list(FILTER tarnixDoubleSources EXCLUDE REGEX "/exception\\.mm$")  # goes into the module
add_library(tarnix_apple_double SHARED ${tarnixSimulatedSources} ${tarnixDoubleSources})
tarnix_apple_objcxx(tarnix_apple_double)
target_link_libraries(tarnix_apple_double PRIVATE nlohmann_json::nlohmann_json Threads::Threads
  "${TARNIX_GNUSTEP_BASE}" "${TARNIX_OBJC_RUNTIME}")
target_link_options(tarnix_apple_double PRIVATE "LINKER:--version-script=${tarnixDouble}/exports.map")
set_target_properties(tarnix_apple_double PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/apple_double" LINK_DEPENDS "${tarnixDouble}/exports.map")

# --- The layer: platform/macos/*.mm, with the one exception.mm of this build ---------------
file(GLOB tarnixMacosSources CONFIGURE_DEPENDS "${tarnixMacos}/*.mm")
list(FILTER tarnixMacosSources EXCLUDE REGEX "/exception\\.mm$")
add_library(tarnix_addon_macos_layer OBJECT ${tarnixMacosSources} "${tarnixDouble}/exception.mm")
tarnix_apple_objcxx(tarnix_addon_macos_layer)
# Line coverage of the layer alone (preset addon-apple-double-coverage; llvm-cov).
option(TARNIX_APPLE_DOUBLE_COVERAGE "Measure the line coverage of platform/macos/*.mm" OFF)
if(TARNIX_APPLE_DOUBLE_COVERAGE)
  target_compile_options(tarnix_addon_macos_layer PRIVATE -fprofile-instr-generate -fcoverage-mapping)
endif()

# --- The module ---------------------------------------------------------------------------
add_library(tarnix_accessibility_apple_double MODULE accessibility.cpp simulation_export.cpp
  $<TARGET_OBJECTS:tarnix_addon_work> $<TARGET_OBJECTS:tarnix_addon_macos_layer>)
set_target_properties(tarnix_accessibility_apple_double PROPERTIES
  OUTPUT_NAME tarnix_accessibility PREFIX "" SUFFIX ".node"
  LIBRARY_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/apple_double"
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
  BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN")
target_include_directories(tarnix_accessibility_apple_double PRIVATE
  "${CMAKE_CURRENT_SOURCE_DIR}" "${TARNIX_NODE_API_INCLUDE}" "${TARNIX_ADDON_GENERATED}")
target_compile_definitions(tarnix_accessibility_apple_double PRIVATE NAPI_VERSION=8)
target_link_libraries(tarnix_accessibility_apple_double PRIVATE tarnix_apple_double
  nlohmann_json::nlohmann_json Threads::Threads ${CMAKE_DL_LIBS} "${TARNIX_GNUSTEP_BASE}" "${TARNIX_OBJC_RUNTIME}")
target_link_options(tarnix_accessibility_apple_double PRIVATE "LINKER:--exclude-libs,ALL")
if(TARNIX_APPLE_DOUBLE_COVERAGE)
  target_link_options(tarnix_accessibility_apple_double PRIVATE -fprofile-instr-generate)
endif()
add_custom_command(TARGET tarnix_accessibility_apple_double POST_BUILD
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${TARNIX_DIST_DIR}/addon-apple-double"
  COMMAND "${CMAKE_COMMAND}" -E copy_if_different "$<TARGET_FILE:tarnix_accessibility_apple_double>"
          "$<TARGET_FILE:tarnix_apple_double>" "${TARNIX_DIST_DIR}/addon-apple-double/"
  VERBATIM)
