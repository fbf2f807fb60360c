#pragma once
// One file replaced with its old content kept: the protocol both the payload replacement and the
// rollback's restore use, so every file is wholly old or wholly new at every instant.
#include <windows.h>

#include <string>
#include <vector>

#include "engine/directory_listings.h"

// Appended to a destination for its new content, and to a backup for a copy not yet whole.
inline constexpr wchar_t siblingSuffix[] = L".tarnix-next";

// What a replacement made that is only its own: the backups it took and, when it renamed the
// staged files away, the staging folders it left empty (parents first). The clean-up after a
// finished update removes them without asking about each again.
struct ReplacementRecord {
    std::vector<std::wstring> backups;
    std::vector<std::wstring> snapshotFolders;        // made for backups, parents first
    std::vector<std::wstring> emptiedStagingFolders;
};

// What may happen to the source once its content is in place: a staged file is never read
// again (a failed or interrupted apply extracts anew), a backup being restored is not needed
// once its file holds it again; a source reached through links in the staged tree stays.
enum class SourceUse { keep, consume };

// One file of a replacement: the old content backed up (unless a backup is there already, or
// nothing was there), then the new content in its place. On false one failure has been recorded.
bool replaceOneFile(DirectoryListings& listings, const std::wstring& source, const DirectoryEntry& sourceEntry,
                    const std::wstring& destination, const std::wstring& backup, SourceUse use,
                    ReplacementRecord* record);

// The backup of one file of "app" taken before the package is unpacked: a hard link, made where
// the file is a regular file and has no backup yet. Records no failure: what is not linked here
// is backed up by replaceOneFile as ever. False once hard links are refused here (the copying
// road takes its backups file by file, only of the files it replaces).
bool linkBackupAhead(DirectoryListings& listings, const std::wstring& destination, const std::wstring& backup,
                     ReplacementRecord* record);

// One file, the source kept: backup (hard link, else copy) unless one exists, new content to the
// ".tarnix-next" sibling (hard link to source, else copy), then an atomic move over the
// destination. On false one failure has been recorded.
bool replaceFileWithBackup(const std::wstring& source, const std::wstring& destination,
                           const std::wstring& backup);

// One backup put back over its file: moved there when moveBackup (one volume: the backup is no
// longer needed once its file holds it again), else copied beside and moved over (the backup
// stays). On false one failure has been recorded.
bool restoreFileFromBackup(DirectoryListings& listings, const std::wstring& backup, const DirectoryEntry& backupEntry,
                           const std::wstring& destination, bool moveBackup);

// Stable reorder of a walk of root: the main executable directly in root goes last, every other
// file keeps its place.
void moveMainExecutableLast(DirectoryWalk& walk, const std::wstring& root, const std::wstring& mainExecutableName);

// Test-only seam: asked before each step of one file's protocol; a non-zero answer makes that
// step fail with that OS error, exactly as if the system had refused it. The program never
// installs one, so without it nothing changes.
enum class ReplacementStep { createParent, backup, copy, activate };
using ReplacementFaultProbe = DWORD (*)(const std::wstring& destination, ReplacementStep step);
void setReplacementFaultProbe(ReplacementFaultProbe probe);
