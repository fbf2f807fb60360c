#pragma once
// Updater mode (Updater.exe --apply): finishes or applies the pending update, falls back to a
// local version when an apply fails, and to online recovery when nothing runnable is left.
#include <string>

#include "frame/failure.h"
#include "frame/state.h"

// The driver; returns the exit code 0 or 1.
int runUpdaterMode();

// The failure path after a failed apply, on the state as read; returns the exit code 0 or 1.
int recoverFromFailedApply(const UpdateState& state);

// Detail of E_UPDATE_AND_RECOVERY_FAILED: the update's failure, then the recovery's.
std::wstring combinedFailureDetail(const FailureReport& update, const FailureReport& recovery);
