#pragma once
// The Electron runtime file that updates never write, and the digest it must keep.
#include "frame/build_settings.h"

inline constexpr wchar_t LockedElectronVersion[] = L"39.8.4";

// SHA-256 of the locked runtime's d3dcompiler_47.dll (build setting, upper-case hex).
inline constexpr const wchar_t* ExpectedRuntimeDllSha256 = buildRuntimeDllSha256;

inline constexpr wchar_t runtimeDllName[] = L"d3dcompiler_47.dll";
