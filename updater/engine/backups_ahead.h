#pragma once
// The backups of an update taken while its package unpacks: they are hard links of files of
// "app" as they are, which the package does not change, so the replacement afterwards only moves
// files. Nothing of "app" changes here.
#include <string>
#include <vector>

#include "engine/directory_listings.h"
#include "engine/file_replacement.h"
#include "engine/package_entries.h"
#include "frame/state.h"

struct AheadBackups {
    bool prepared = false;       // the snapshot is ready; the replacement goes on with it
    bool freshSnapshot = false;  // made by this run: it holds nothing of an earlier attempt
    DirectoryListings listings;  // what was found and made, for the replacement to go on with
};

// A snapshot made afresh holds its marker only: listings knows it so, and looks for no backup in it.
void recordFreshSnapshot(DirectoryListings& listings, const std::wstring& snapshot);

// The snapshot prepared (only where that is plain: see prepareRollbackSnapshotQuietly) and, for
// every file entry of the package that is a regular file in applicationDirectory (the runtime
// DLL aside), a hard link of it in the snapshot. Records no failure: whatever it leaves is done
// by the replacement as ever. Stops where hard links are refused.
void takeBackupsAhead(const UpdateState& state, const std::vector<PackageEntry>& entries,
                      const std::wstring& applicationDirectory, AheadBackups& ahead, ReplacementRecord* record);

// After a failure before any file of "app" changed: a snapshot this run made holds links of
// unchanged files only and goes, so no road back (a journal, on a disk that may be full) is
// asked for. A kept one stays: it may hold the only old content of files an earlier attempt
// replaced.
void discardAheadSnapshot(const UpdateState& state, AheadBackups& ahead);
