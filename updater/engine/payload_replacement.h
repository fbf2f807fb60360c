#pragma once
// Moves a staged payload into the fixed application directory file by file: every file is
// wholly old or wholly new at every instant, and every replaced file keeps its old content in
// the rollback snapshot.
#include <string>

#include <vector>

#include "engine/backups_ahead.h"
#include "engine/file_replacement.h"
#include "engine/package_entries.h"
#include "frame/state.h"

// Staged files are renamed into place where the volume allows, so the staging tree is left
// with folders only. With listed (the package's entries), the staged tree must be exactly that
// tree before the first file changes. With ahead prepared, the snapshot and the backups taken
// while the package unpacked are gone on with. On false exactly one failure has been recorded.
bool replacePayload(const UpdateState& state, const std::wstring& stagingDirectory,
                    const std::wstring& applicationDirectory, ReplacementRecord* record = nullptr,
                    const std::vector<PackageEntry>* listed = nullptr, AheadBackups* ahead = nullptr);
