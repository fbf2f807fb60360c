#!/usr/bin/env bash
# Compile check of the macOS platform sources on a host without Apple's SDK.
#
#   check-sources.sh [OBJECT...]
#
# 1. Compiles every addon/platform/macos/*.mm as Objective-C++ (C++20, manual retain/release)
#    against GNUstep's Foundation and AppKit headers and our declarations of the Apple C
#    functions in check/include; any warning fails.
# 2. Builds and runs the CfOwner test (cf_owner_test.cpp).
# 3. With OBJECTs (the addon core's objects built for this host, as CMake lists them): every
#    platform function that the work code calls, or that the simulated desktop implements,
#    must be defined by the macOS sources, so the Apple link cannot miss one.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
macos="$(dirname "$here")"
addon="$(cd "$macos/../.." && pwd)"
cxx="${CHECK_CXX:-clang++}"
gnustep=/usr/include/GNUstep

if [ ! -f "$gnustep/AppKit/AppKit.h" ] || ! command -v "$cxx" >/dev/null; then
  echo "check-sources: needs $cxx and GNUstep's headers (Debian: clang libgnustep-gui-dev)" >&2
  exit 1
fi
# GNUstep on Debian uses GCC's Objective-C runtime, whose headers live with GCC's own.
objcRuntimeHeaders="$(gcc -print-file-name=include)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

flags=(
  -std=c++20 -x objective-c++ -fobjc-exceptions -fexceptions -fno-objc-arc
  -fobjc-runtime=gcc -fconstant-string-class=NSConstantString
  -DGNUSTEP -DGNUSTEP_BASE_LIBRARY=1 -DGNU_GUI_LIBRARY=1 -DGNU_RUNTIME=1 -D_NATIVE_OBJC_EXCEPTIONS
  -Wall -Wextra -Werror -Werror=objc-method-access
  -isystem "$here/include" -isystem "$gnustep" -idirafter "$objcRuntimeHeaders"
  -I "$addon"
)

failed=0
compiled=0
for source in "$macos"/*.mm; do
  if "$cxx" "${flags[@]}" -c "$source" -o "$work/$(basename "$source").o"; then
    compiled=$((compiled + 1))
  else
    echo "check-sources: FAILED to compile $(basename "$source")"
    failed=1
  fi
done
echo "check-sources: compiled $compiled macOS sources"

if "$cxx" -std=c++20 -Wall -Wextra -Werror -isystem "$here/include" -I "$addon" \
     "$here/cf_owner_test.cpp" -o "$work/cf_owner_test"; then
  "$work/cf_owner_test" || failed=1
else
  echo "check-sources: FAILED to build cf_owner_test"
  failed=1
fi

# CMake hands the object list over as one ;-separated argument.
objects=()
for argument in "$@"; do
  IFS=';' read -r -a parts <<<"$argument"
  objects+=("${parts[@]}")
done

# Mangled names in namespace platform; $1 selects them by nm's symbol type.
platformSymbols() {
  local types="$1"
  shift
  nm -P "$@" 2>/dev/null | awk -v types="$types" 'index(types, $2) {print $1}' \
    | { grep '^_ZN8platform' || true; } | sort -u
}

if ((${#objects[@]})); then
  workObjects=()
  simulatedObjects=()
  for object in "${objects[@]}"; do
    if [ ! -f "$object" ]; then
      echo "check-sources: FAILED: $object is missing (build the addon first)"
      exit 1
    fi
    case "$object" in
      */platform/simulated/*) simulatedObjects+=("$object") ;;
      *) workObjects+=("$object") ;;
    esac
  done
  : >"$work/required"
  if ((${#workObjects[@]})); then platformSymbols U "${workObjects[@]}" >>"$work/required"; fi
  if ((${#simulatedObjects[@]})); then platformSymbols T "${simulatedObjects[@]}" >>"$work/required"; fi
  sort -u -o "$work/required" "$work/required"
  platformSymbols T "$work"/*.o >"$work/provided"
  missing="$(comm -23 "$work/required" "$work/provided")"
  if [ ! -s "$work/required" ]; then
    echo "check-sources: FAILED: no platform function found in the objects given"
    failed=1
  elif [ -n "$missing" ]; then
    echo "check-sources: platform functions without a macOS implementation:"
    echo "$missing" | c++filt | sed 's/^/  /'
    failed=1
  else
    echo "check-sources: all $(wc -l <"$work/required") platform functions used or simulated have a macOS implementation"
  fi
fi

if [ "$failed" = 0 ]; then echo "check-sources: ok"; else echo "check-sources: FAILED"; fi
exit "$failed"
