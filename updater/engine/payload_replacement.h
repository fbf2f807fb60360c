#pragma once
// Moves a staged payload into the fixed application directory file by file: every file is
// wholly old or wholly new at every instant, and every replaced file keeps its old content in
// the rollback snapshot.
#include <string>

#include "engine/file_replacement.h"
#include "frame/state.h"

// Staged files are renamed into place where the volume allows, so the staging tree is left
// with folders only. On false exactly one failure has been recorded.
bool replacePayload(const UpdateState& state, const std::wstring& stagingDirectory,
                    const std::wstring& applicationDirectory, ReplacementRecord* record = nullptr);
