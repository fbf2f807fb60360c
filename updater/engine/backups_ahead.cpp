#include "engine/backups_ahead.h"

#include "engine/rollback_snapshot.h"
#include "engine/runtime_dll.h"
#include "frame/file_calls.h"
#include "frame/file_system.h"
#include "frame/layout.h"
#include "frame/paths.h"

void recordFreshSnapshot(DirectoryListings& listings, const std::wstring& snapshot) {
    listings.recordNewFolder(snapshot);
    DirectoryEntry marker;
    marker.name = snapshotMarkerName;
    listings.record(joinPath(snapshot, marker.name), marker);
}

void takeBackupsAhead(const UpdateState& state, const std::vector<PackageEntry>& entries,
                      const std::wstring& applicationDirectory, AheadBackups& ahead, ReplacementRecord* record) {
    const std::wstring snapshot = rollbackSnapshotDirectory(state);
    bool fresh = false;
    if (!prepareRollbackSnapshotQuietly(state, snapshot, fresh)) {
        return;
    }
    ahead.prepared = true;
    ahead.freshSnapshot = fresh;
    if (fresh) {
        recordFreshSnapshot(ahead.listings, snapshot);
    }
    // A held file is waited for here as anywhere in the apply, within its one budget, while the
    // extractor goes on; a denial is looked at as ever, so that only a real refusal of links
    // sends the run down the copying road.
    for (const PackageEntry& entry : entries) {
        if (entry.folder || namesEqualIgnoringCase(entry.path, runtimeDllName)) {
            continue;
        }
        if (!linkBackupAhead(ahead.listings, joinPath(applicationDirectory, entry.path), joinPath(snapshot, entry.path),
                             record)) {
            return;
        }
    }
}

void discardAheadSnapshot(const UpdateState& state, AheadBackups& ahead) {
    if (ahead.prepared && ahead.freshSnapshot) {
        const HeldFilesNotWaitedFor bestEffort;
        removeRecursively(rollbackSnapshotDirectory(state));
    }
    ahead.prepared = false;
}
