#pragma once
// The current release's installer, fetched from the feed into the recovery directory and
// verified against the manifest's SHA-512; a verified copy already there is reused.
#include <optional>

#include "recovery/release_manifest.h"

// On nothing a failure has been recorded.
std::optional<RecoveryPackage> fetchVerifiedInstaller();
