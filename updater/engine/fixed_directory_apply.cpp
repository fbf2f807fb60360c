#include "engine/fixed_directory_apply.h"

#include "engine/bootstrap_components.h"
#include "engine/file_system.h"
#include "engine/fixed_app_layout.h"
#include "engine/payload_completeness.h"
#include "engine/payload_replacement.h"
#include "engine/rollback_snapshot.h"
#include "engine/staging_extraction.h"
#include "frame/failure.h"
#include "frame/handle.h"
#include "frame/layout.h"
#include "frame/log.h"
#include "frame/paths.h"
#include "frame/process.h"

namespace {

std::optional<DWORD> exitWaitOverride;

bool stampAndWrite(UpdateState& state, const wchar_t* status) {
    state.status = status;
    state.updatedAt = nowMillis();
    return writeUpdateState(state);
}

// Keeps the stamp of the step that failed, so the file shows when the attempt stopped.
void markRetryable(UpdateState& state) {
    state.status = L"ready";
    writeUpdateState(state);
}

bool waitForOldApplication(const UpdateState& state) {
    if (state.appPid == 0 || !isProcessRunningAs(state.appPid, state.sourceAppPath)) {
        return true;
    }
    UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, state.appPid));
    if (!process.valid()) {
        return true;
    }
    if (WaitForSingleObject(process.get(), exitWaitOverride.value_or(applicationExitWaitMs)) == WAIT_OBJECT_0) {
        return true;
    }
    recordFailure(L"E_APP_STILL_RUNNING", L"等待旧版本退出超时",
                  L"pid=" + std::to_wstring(state.appPid) + L"; appPath=" + state.sourceAppPath);
    return false;
}

// A crash after the last file was replaced leaves the target complete in "app": finish it
// without unpacking the package again.
bool finishInterruptedUpdate(UpdateState& state) {
    if (!isPayloadComplete(state)) {
        return false;
    }
    stampAndWrite(state, L"activating");
    if (!isPayloadComplete(state) || !finalizeActivation(state)) {
        return false;
    }
    stampAndWrite(state, L"installed");
    removeUpdateLeftovers(state);
    writeLogLine(L"Existing target version activated after an interrupted update.");
    return true;
}

}  // namespace

void removeUpdateLeftovers(const UpdateState& state) {
    discardStagingDirectory(state);
    removeRecursively(rollbackSnapshotDirectory(state));
}

void setApplicationExitWaitOverride(std::optional<DWORD> waitMs) {
    exitWaitOverride = waitMs;
}

bool applyFixedDirectoryUpdate(UpdateState& state) {
    if (!waitForOldApplication(state)) {
        return false;
    }

    WriteProbe probe = probeDirectoryWritable(state.installDirectory);
    if (!probe.ok) {
        recordFailure(L"E_INSTALL_DIR_PERMISSION", L"当前用户没有安装目录的写入/删除权限",
                      L"installDirectory=" + state.installDirectory + L"; " + osErrorText(probe.error) +
                          L"。请重新运行最新版安装包并选择允许当前用户写入的目录。");
        return false;
    }

    if (!ensureFixedAppLayout(state)) {
        return false;
    }

    state.installerPid = 0;
    if (!stampAndWrite(state, L"extracting")) {
        recordFailure(L"E_STATE_WRITE", L"无法保存更新状态，安装目录可能没有写入权限", L"statePath=" + statePath());
        return false;
    }

    if (finishInterruptedUpdate(state)) {
        return true;
    }

    StagingResult staging = extractToStaging(state);
    if (!staging.ok) {
        return false;
    }

    stampAndWrite(state, L"activating");

    const std::wstring applicationDirectory = parentPath(state.appPath);
    if (!replacePayload(state, staging.stagingDirectory, applicationDirectory)) {
        markRetryable(state);
        return false;
    }
    if (!isPayloadComplete(state)) {
        markRetryable(state);
        recordFailure(L"E_TARGET_INCOMPLETE", L"更新文件已写入，但固定应用目录未通过完整性校验",
                      L"targetDirectory=" + applicationDirectory);
        return false;
    }

    if (!finalizeActivation(state)) {
        markRetryable(state);
        return false;
    }

    state.status = L"installed";
    writeUpdateState(state);
    removeUpdateLeftovers(state);
    writeLogLine(L"Fixed-directory update completed; d3dcompiler_47.dll remained untouched.");
    return true;
}
