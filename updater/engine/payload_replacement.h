#pragma once
// Moves a staged payload into the fixed application directory file by file: every file is
// wholly old or wholly new at every instant, and every replaced file keeps its old content in
// the rollback snapshot.
#include <windows.h>

#include <string>
#include <vector>

#include "frame/state.h"

// Appended to a destination for its new content, and to a backup for a copy not yet whole.
inline constexpr wchar_t siblingSuffix[] = L".tarnix-next";

// Staged files are renamed into place where the volume allows, so the staging tree is left
// with folders only. On false exactly one failure has been recorded.
bool replacePayload(const UpdateState& state, const std::wstring& stagingDirectory,
                    const std::wstring& applicationDirectory);

// One file: backup (hard link, else copy) unless one exists, new content to the ".tarnix-next"
// sibling (hard link to source, else copy), then an atomic move over the destination. On false
// one failure has been recorded.
bool replaceFileWithBackup(const std::wstring& source, const std::wstring& destination,
                           const std::wstring& backup);

// Stable reorder of a walk of root: the main executable directly in root goes last, every other
// file keeps its place.
void moveMainExecutableLast(std::vector<std::wstring>& files, const std::wstring& root,
                            const std::wstring& mainExecutableName);

// Test-only seam: asked before each step of one file's protocol; a non-zero answer makes that
// step fail with that OS error, exactly as if the system had refused it. The program never
// installs one, so without it nothing changes.
enum class ReplacementStep { createParent, backup, copy, activate };
using ReplacementFaultProbe = DWORD (*)(const std::wstring& destination, ReplacementStep step);
void setReplacementFaultProbe(ReplacementFaultProbe probe);
