#pragma once
// The names of the two programs' existence mutexes: held by entry for the whole run, and asked
// for by the launcher to tell whether an updater is running.

inline constexpr wchar_t updaterMutexName[] = L"Local\\TarnixUpdateGuardian-v1";
inline constexpr wchar_t launcherMutexName[] = L"Local\\TarnixUpdateLauncher-v2";
