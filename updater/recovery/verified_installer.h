#pragma once
// The current release's installer, fetched from the feed into the recovery directory and
// verified against the manifest's SHA-512 and, where the build pins publishers, by its
// Authenticode signer; a copy already there that passes both is reused.
#include <optional>
#include <string>

#include "frame/state.h"
#include "recovery/release_manifest.h"

// On nothing a failure has been recorded.
std::optional<RecoveryPackage> fetchVerifiedInstaller();

// The same against these pinned publishers (common names separated by ";") instead of the
// build's; empty checks no signature.
std::optional<RecoveryPackage> fetchVerifiedInstaller(const std::wstring& pinnedPublishers);

// A pending update whose installer lies in the recovery directory was handed over by an online
// recovery that did not finish; a later run applies it like any update. Where the build pins
// publishers its signature is checked again first: false (the installer deleted, one failure
// recorded) when it no longer passes. Any other update is the application's and passes.
bool recoveryInstallerStillTrusted(const UpdateState& state);
