#include "engine/installed_update.h"

#include "engine/fixed_directory_apply.h"
#include "engine/payload_completeness.h"
#include "frame/config.h"

bool isInstalledAndComplete(const UpdateState& state) {
    return state.status == L"installed" && isPayloadComplete(state);
}

void finishInstalledUpdate(const UpdateState& state) {
    commitCurrentVersion(state.targetVersion, state.appPath);
    // Before the state goes: a cut here leaves "installed", and the next run removes them again.
    removeUpdateLeftovers(state);
    clearPendingUpdate();
}
