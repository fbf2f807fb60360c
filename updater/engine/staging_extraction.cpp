#include "engine/staging_extraction.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/extractor_report.h"
#include "engine/package_entries.h"
#include "engine/payload_completeness.h"
#include "engine/runtime_dll.h"
#include "frame/crash_point.h"
#include "frame/disk_space.h"
#include "frame/failure.h"
#include "frame/file_calls.h"
#include "frame/file_system.h"
#include "frame/layout.h"
#include "frame/log.h"
#include "frame/paths.h"
#include "frame/test_settings.h"
#include "frame/text.h"

namespace {

std::optional<DWORD> extractorWaitOverride;

struct ProcThreadAttributes {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ProcThreadAttributes() { DeleteProcThreadAttributeList(list); }
};
constexpr wchar_t extractorSwitches[] = L" x -y -bb0 -bso0 -bsp0 ";
// The entries as the extraction will see them: the same exclusion, names in UTF-8.
constexpr wchar_t listingSwitches[] = L" l -slt -ba -sccUTF-8 ";

// The target version names a folder in the install directory; a separator or other character
// that is not allowed in a file name would let the staging path (which is emptied
// recursively) point anywhere else.
bool isSafeFolderNameSuffix(const std::wstring& text) {
    // As examples, 1.4.0-beta passes, while 1\..\x is refused at its first backslash.
    for (wchar_t c : text) {
        if (c < 0x20 || std::wstring_view(L"<>:\"/\\|?*").find(c) != std::wstring_view::npos) {
            return false;
        }
    }
    return true;
}

void stampAndWrite(UpdateState& state) {
    state.updatedAt = nowMillis();
    writeUpdateState(state);
}

// Callers build the detail from an error code they have already saved, so the state write in here
// cannot disturb it. "ready" lets the update be tried again.
void failStage(UpdateState& state, const FailureCode& failure, const std::wstring& detail) {
    state.status = L"ready";
    stampAndWrite(state);
    recordFailure(failure, detail);
}

// A full disk as 7-Zip reported it is named: it passes, unlike a damaged package.
std::wstring extractFailureDetail(DWORD exitCode, const UpdateState& state, const std::wstring& staging,
                                  bool diskFull) {
    std::wstring detail = L"extractorExitCode=" + std::to_wstring(exitCode) + L"; installerPath=" +
                          state.installerPath + L"; stagingDirectory=" + staging;
    if (diskFull) {
        detail += std::wstring(L"; ") + diskFullCause;
    }
    ULARGE_INTEGER available{};
    if (diskFreeSpace(state.installDirectory, available)) {
        detail += L"; availableDiskBytes=" + std::to_wstring(available.QuadPart);
    }
    return detail;
}

// The package cannot become usable: not retried as if another attempt could fare better.
void refusePackage(UpdateState& state, const std::wstring& detail) {
    state.status = L"failed";
    stampAndWrite(state);
    recordFailure(failures::stagingPath, detail);
}

DWORD extractorWaitMs() {
    return extractorWaitOverride.value_or(waitLimitMs(BoundedWait::extractor, extractorWaitLimitMinutes * 60 * 1000));
}

ExtractorProcess startSevenZip(const UpdateState& state, const std::wstring& arguments, HANDLE output,
                               HANDLE errorOutput, const std::wstring* stagingDirectory);

// The package's entries, listed by the same 7za.exe before anything on disk changes, and
// accepted only when each can be extracted under exactly its own name.
std::optional<std::vector<PackageEntry>> listAcceptedEntries(UpdateState& state, const std::wstring& staging,
                                                             DWORD waitMs) {
    // 7-Zip flushes every line, and a pipe costs a round trip through the Wine server per write
    // (seconds for a package of thousands of files); a file beside the write probe costs
    // nothing of the kind, and goes with its last handle, however the updater ends.
    const std::wstring listingPath =
        joinPath(state.installDirectory, L".tarnix-update-listing-" + std::to_wstring(GetCurrentProcessId()) + L".tmp");
    crashPoint(L"create", listingPath);
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    OwnedFile listingFile(openPath(listingPath, GENERIC_READ | GENERIC_WRITE | DELETE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, CREATE_ALWAYS,
                                   FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_TEMPORARY, &inheritable));
    if (!listingFile.valid()) {
        const DWORD error = GetLastError();
        failStage(state, failures::stagingCreate, L"stagingDirectory=" + staging + L"; " + writeErrorText(error, listingPath));
        return std::nullopt;
    }
    // A full disk stops the listing as it stops the extraction, and passes like it.
    ExtractorReport report;
    openExtractorReport(report);
    const std::wstring arguments = listingSwitches + quoteArgument(std::wstring(L"-xr!") + runtimeDllName) + L" " +
                                   quoteArgument(extendedPath(state.installerPath));
    ExtractorProcess lister =
        startSevenZip(state, arguments, listingFile.get(), report.file.valid() ? report.file.get() : nullptr, nullptr);
    if (!lister.ok) {
        failStage(state, lister.error == ERROR_FILE_NOT_FOUND ? failures::extractorMissing : failures::extractorStart,
                  L"installDirectory=" + state.installDirectory + L"; " + osErrorText(lister.error));
        return std::nullopt;
    }
    DWORD exitCode = 0;
    if (waitForChildProcess(lister.child, waitMs, exitCode) == ChildEnd::endedAtLimit) {
        writeLogLine(L"7za.exe did not finish within " + std::to_wstring(waitMs) + L" ms and was ended.");
    }
    // Under Wine, and possibly under Windows, 7-Zip ends with 0 when its output could not be written
    // for want of room: the listing is then cut short, so the room left is what tells. Below this
    // nothing of the road would fit anyway.
    constexpr std::uint64_t listingRoomBytes = 64 * 1024;
    std::uint64_t available = 0;
    if ((exitCode != 0 && extractorReportedDiskFull(report)) ||
        (availableDiskBytes(listingPath, available) && available < listingRoomBytes)) {
        failStage(state, failures::extractFailed, extractFailureDetail(exitCode, state, staging, true));
        return std::nullopt;
    }
    std::optional<std::string> output = exitCode == 0 ? readListingOutput(listingFile.get()) : std::nullopt;
    PackageListing listing = output ? parsePackageListing(*output) : PackageListing{};
    if (exitCode != 0 || !listing.readable) {
        failStage(state, failures::extractFailed, extractFailureDetail(exitCode, state, staging, false));
        return std::nullopt;
    }
    if (std::optional<EntryDefect> defect = findEntryDefect(listing.entries)) {
        refusePackage(state, L"entry=" + defect->entry + L"; rule=" + defect->rule + L"; installerPath=" +
                                 state.installerPath);
        return std::nullopt;
    }
    return std::move(listing.entries);
}

}  // namespace

WriteProbe probeDirectoryWritable(const std::wstring& directory) {
    // The process id keeps two updaters running at once from sharing one probe file.
    std::wstring probe =
        joinPath(directory, L".tarnix-update-write-test-" + std::to_wstring(GetCurrentProcessId()) + L".tmp");
    crashPoint(L"create", probe);
    // Delete-on-close needs the DELETE right and makes Windows remove the file when the handle
    // goes, even if the process dies first.
    OwnedFile file(openPath(probe, GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_TEMPORARY));
    if (!file.valid()) {
        return WriteProbe{false, GetLastError()};
    }
    return WriteProbe{true, 0};
}

std::wstring stagingDirectoryFor(const UpdateState& state) {
    // Lying inside the install directory, staging is normally on the application's volume, which
    // is what lets replacePayload rename files instead of copying them.
    return joinPath(state.installDirectory, stagingDirectoryPrefix + state.targetVersion);
}

namespace {

// 7za.exe with the given arguments, its standard output to output and its standard error to
// errorOutput (each the null device when there is none); stagingDirectory is set for the run that
// writes there.
ExtractorProcess startSevenZip(const UpdateState& state, const std::wstring& arguments, HANDLE output,
                               HANDLE errorOutput, const std::wstring* stagingDirectory) {
    ExtractorProcess result;
    std::wstring extractor;
    // Only full paths are candidates: a relative one would be resolved against whatever the
    // current directory happens to be.
    const std::wstring candidates[] = {
        isAbsolutePath(state.installDirectory) ? joinPath(state.installDirectory, extractorExeName) : std::wstring(),
        isAbsolutePath(parentPath(state.sourceAppPath))
            ? joinPath(joinPath(joinPath(parentPath(state.sourceAppPath), appResourcesDirectoryName),
                                bootstrapDirectoryName),
                       extractorExeName)
            : std::wstring(),
    };
    for (const std::wstring& candidate : candidates) {
        if (candidate.empty()) {
            continue;
        }
        PathInfo info = inspectPath(candidate);
        if (info.kind == PathKind::regularFile) {
            extractor = candidate;
            break;
        }
        if (info.kind == PathKind::unknown) {
            result.error = info.error;
            return result;
        }
    }
    if (extractor.empty()) {
        result.error = ERROR_FILE_NOT_FOUND;
        return result;
    }

    std::wstring commandLine = quoteArgument(extractor) + arguments;

    // A question from 7-Zip (a password for encrypted headers) must not wait for an answer on a
    // console nobody sees: its standard streams are the null device (output may be a file the
    // updater reads), and those are the only handles it inherits.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    UniqueHandle nullDevice(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        &inheritable, OPEN_EXISTING, 0, nullptr));
    if (!nullDevice.valid()) {
        result.error = GetLastError();
        return result;
    }
    SIZE_T attributeSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeSize);
    std::vector<unsigned char> attributeStorage(attributeSize);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeStorage.data());
    HANDLE inherited[3] = {nullDevice.get()};
    DWORD inheritedCount = 1;
    for (HANDLE handle : {output, errorOutput}) {
        if (handle != nullptr) {
            inherited[inheritedCount++] = handle;
        }
    }
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &attributeSize)) {
        result.error = GetLastError();
        return result;
    }
    ProcThreadAttributes attributeOwner{attributes};
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   inheritedCount * sizeof(HANDLE), nullptr, nullptr)) {
        result.error = GetLastError();
        return result;
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nullDevice.get();
    startup.StartupInfo.hStdOutput = output != nullptr ? output : nullDevice.get();
    startup.StartupInfo.hStdError = errorOutput != nullptr ? errorOutput : nullDevice.get();
    startup.lpAttributeList = attributes;
    if (stagingDirectory != nullptr) {
        crashPoint(L"extract", *stagingDirectory);
    }
    result.error =
        startChildProcess(extractor, commandLine, state.installDirectory, TRUE,
                          CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, &startup.StartupInfo, result.child);
    result.ok = result.error == 0;
    return result;
}

}  // namespace

ExtractorProcess startExtractor(const UpdateState& state, const std::wstring& stagingDirectory, HANDLE errorOutput) {
    return startSevenZip(state,
                         extractorSwitches + quoteArgument(std::wstring(L"-xr!") + runtimeDllName) + L" " +
                             quoteArgument(L"-o" + extendedPath(stagingDirectory)) + L" " +
                             quoteArgument(extendedPath(state.installerPath)),
                         nullptr, errorOutput, &stagingDirectory);
}

StagingResult extractToStaging(UpdateState& state,
                               const std::function<void(const std::vector<PackageEntry>&)>& whileExtracting) {
    // A full path is what the application hands over; anything else could be read by the
    // extractor as a switch or a list file, or resolve against an unrelated directory.
    if (!isAbsolutePath(state.installerPath) || nothingExistsAt(state.installerPath)) {
        state.status = L"failed";
        stampAndWrite(state);
        recordFailure(failures::installerMissing, L"installerPath=" + state.installerPath);
        return {};
    }

    const std::wstring staging = stagingDirectoryFor(state);
    const std::wstring stagingDetail = L"stagingDirectory=" + staging + L"; ";
    if (!isSafeFolderNameSuffix(state.targetVersion)) {
        failStage(state, failures::stagingCreate, stagingDetail + osErrorText(ERROR_INVALID_NAME));
        return {};
    }

    // The listing and the extraction share the one bound of the extractor.
    const DWORD limitMs = extractorWaitMs();
    const ULONGLONG listingStarted = GetTickCount64();
    std::optional<std::vector<PackageEntry>> entries = listAcceptedEntries(state, staging, limitMs);
    if (!entries) {
        return {};
    }
    const DWORD listingMs = static_cast<DWORD>(std::min<ULONGLONG>(GetTickCount64() - listingStarted, limitMs));

    if (DWORD error = removeRecursively(staging)) {
        recordFailure(failures::stagingClean, stagingDetail + osErrorText(error));
        return {};
    }

    if (DWORD error = createDirectoryTree(staging)) {
        failStage(state, failures::stagingCreate, stagingDetail + osErrorText(error));
        return {};
    }

    ExtractorReport report;
    openExtractorReport(report);
    // A test build may make the extraction find the disk full: the extractor then fails as 7-Zip
    // does on a full volume, without being started.
    const bool fullForTest = diskFullPoint(L"extract", staging, state.installerPath) != 0;
    if (fullForTest) {
        writeToExtractorReport(report, "ERROR: " + toUtf8(osErrorText(ERROR_DISK_FULL)) + "\r\n");
    }
    HANDLE errorOutput = report.file.valid() ? report.file.get() : nullptr;
    ExtractorProcess extractor;
    extractor.ok = fullForTest;
    if (!fullForTest) {
        extractor = startExtractor(state, staging, errorOutput);
    }
    if (!extractor.ok) {
        failStage(state, extractor.error == ERROR_FILE_NOT_FOUND ? failures::extractorMissing : failures::extractorStart,
                  L"installDirectory=" + state.installDirectory + L"; " + osErrorText(extractor.error));
        return {};
    }

    state.installerPid = extractor.child.processId;
    stampAndWrite(state);
    const ULONGLONG started = GetTickCount64();
    if (whileExtracting && !fullForTest) {
        whileExtracting(*entries);
    }
    const ULONGLONG spentMs = listingMs + (GetTickCount64() - started);
    const DWORD waitMs = spentMs >= limitMs ? 0 : static_cast<DWORD>(limitMs - spentMs);
    DWORD exitCode = fullForTest ? 2 : 0;
    // Whatever holds it (a question, a hung file system), the update must not wait forever.
    if (!fullForTest && waitForChildProcess(extractor.child, waitMs, exitCode) == ChildEnd::endedAtLimit) {
        writeLogLine(L"7za.exe did not finish within " + std::to_wstring(waitMs) + L" ms and was ended.");
    }
    state.installerPid = 0;
    state.updatedAt = nowMillis();

    UpdateState staged = state;
    staged.appPath = joinPath(staging, fileNameOf(state.appPath));
    if (exitCode != 0 || !isStagedPayloadComplete(staged)) {
        state.status = L"ready";
        writeUpdateState(state);
        const bool diskFull = exitCode != 0 && extractorReportedDiskFull(report);
        recordFailure(exitCode != 0 ? failures::extractFailed : failures::extractIncomplete,
                      extractFailureDetail(exitCode, state, staging, diskFull));
        return {};
    }
    return StagingResult{true, staging, std::move(*entries)};
}

void setExtractorWaitOverride(std::optional<DWORD> waitMs) {
    extractorWaitOverride = waitMs;
}

void discardStagingDirectory(const UpdateState& state) {
    // For a version that fails this test extractToStaging never created a folder, so there is
    // nothing to delete.
    if (isSafeFolderNameSuffix(state.targetVersion)) {
        removeRecursively(stagingDirectoryFor(state));
    }
}
