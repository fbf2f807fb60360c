#pragma once
// Before the first file of the application changes, every process that runs an image from the
// application's folder must have ended (its helpers and any second instance as well as the one
// that asked for the update), however the path was spelled when it was started.
#include <windows.h>

#include <optional>

#include "frame/state.h"

// How long the apply waits for the application to exit.
inline constexpr DWORD applicationExitWaitMs = 120000;

// Waits until no process runs an image from "app" (or from the legacy version folder the state
// runs from) and the requesting process (appPid running sourceAppPath) has ended, at most
// applicationExitWaitMs. False after recording E_APP_STILL_RUNNING. Changes nothing on disk.
bool waitForApplicationExit(const UpdateState& state);

// Test-only seam: a shorter wait for the application. The program never calls it; test builds
// also take TARNIX_TEST_APP_EXIT_WAIT_MS from the environment, so the real programs can be timed out.
void setApplicationExitWaitOverride(std::optional<DWORD> waitMs);
