/*
 * Judges a payload by a few key files instead of a full list: the executable, icudtl.dat and the
 * application archive must be regular files above a minimum size, and the executable's own version
 * must equal the target. The live directory must also hold the runtime DLL with its pinned digest;
 * the staged check leaves that out.
 */
#include "engine/payload_completeness.h"

#include "engine/file_digest.h"
#include "engine/runtime_dll.h"
#include "engine/version_number.h"
#include "frame/file_system.h"
#include "frame/layout.h"
#include "frame/paths.h"

namespace {

constexpr std::uint64_t icuDataMinimumBytes = 1048576;

// The bound is exclusive: with 0 an empty file fails and a one-byte file passes.
bool isRegularFileLargerThan(const std::wstring& path, std::uint64_t bytes) {
    PathInfo info = inspectPath(path);
    return info.kind == PathKind::regularFile && info.size > bytes;
}

bool checkPayload(const UpdateState& state, bool withRuntimeDll) {
    std::wstring directory = parentPath(state.appPath);
    if (!isRegularFileLargerThan(state.appPath, 0) ||
        !isRegularFileLargerThan(joinPath(directory, L"icudtl.dat"), icuDataMinimumBytes) ||
        !isRegularFileLargerThan(joinPath(joinPath(directory, appResourcesDirectoryName), appArchiveName), 0)) {
        return false;
    }
    if (withRuntimeDll) {
        std::wstring dll = joinPath(directory, runtimeDllName);
        if (!isRegularFile(dll) || !verifyFileDigest(dll, ExpectedRuntimeDllSha256)) {
            return false;
        }
    }
    VersionNumber target = parseVersion(state.targetVersion);
    VersionNumber actual = readExecutableVersion(state.appPath);
    // Both must have parsed, so an unreadable version never counts as a match.
    return target.valid && actual.valid && versionEqual(target, actual);
}

}  // namespace

bool isPayloadComplete(const UpdateState& state) {
    return checkPayload(state, true);
}

bool isStagedPayloadComplete(const UpdateState& state) {
    return checkPayload(state, false);
}
