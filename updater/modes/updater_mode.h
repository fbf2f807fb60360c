#pragma once
// Updater mode (Updater.exe --apply): finishes or applies the pending update, falls back to a
// local version when an apply fails, and to online recovery when nothing runnable is left.
#include <windows.h>

#include <string>

#include "frame/failure.h"
#include "frame/state.h"

// How long the updater gives the launcher that started it to exit before it goes on.
inline constexpr DWORD launcherExitWaitMs = 10000;

// The driver; returns the exit code 0 or 1. A rollback an earlier run began is finished first.
int runUpdaterMode();

// The failure path after a failed apply, on the state as read: the rollback, then the newest
// runnable local version, else online recovery; returns the exit code 0 or 1.
int recoverFromFailedApply(const UpdateState& state);

// Detail of E_UPDATE_AND_RECOVERY_FAILED: the update's failure, then the recovery's.
std::wstring combinedFailureDetail(const FailureReport& update, const FailureReport& recovery);
