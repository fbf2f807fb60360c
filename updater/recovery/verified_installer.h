#pragma once
// The current release's installer, fetched from the feed into the recovery directory and
// verified against the manifest's SHA-512 and, where the build pins publishers, by its
// Authenticode signer; a copy already there that passes both is reused.
#include <optional>
#include <string>

#include "recovery/release_manifest.h"

// On nothing a failure has been recorded.
std::optional<RecoveryPackage> fetchVerifiedInstaller();

// The same against these pinned publishers (common names separated by ";") instead of the
// build's; empty checks no signature.
std::optional<RecoveryPackage> fetchVerifiedInstaller(const std::wstring& pinnedPublishers);
