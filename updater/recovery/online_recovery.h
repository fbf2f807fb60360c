#pragma once
// Online recovery, the last resort of updater mode: fetch the current release's verified
// installer and restore a runnable installation with it, first through the fixed-directory
// apply, then by running the installer silently.
#include "frame/state.h"
#include "recovery/release_manifest.h"

// True when the application was started from a restored installation; on false the last
// recorded failure says why.
bool runOnlineRecovery();

// The pending update that hands a fetched package to the apply.
UpdateState recoveryState(const RecoveryPackage& package);
