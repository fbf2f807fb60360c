/*
 * Runs the staging extraction in-process against a throw-away installation, with either the real
 * 7-Zip or a recording test application placed as 7za.exe. A typical test puts a package at
 * state.installerPath, calls extractToStaging, and then compares several traces of the same run:
 * the returned result, the last failure, the FAILURE lines in the log and the state in
 * pending-update.json. Together the cases pin the order of the stage: the installer is checked,
 * old staging content is removed, the archive is listed, then it is extracted while the process id
 * is on disk, and finally the payload is verified. The last tests cover the write probe and the
 * removal of a staging directory.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/staging_extraction.h"
#include "engine_test_support.h"
#include "frame/file_system.h"
#include "frame/handle.h"

namespace {

constexpr wchar_t exeName[] = L"Tarnix AI.exe";

// The whole message must match; a line that merely contains the text does not count.
bool logHasLine(const TestInstall& install, const std::string& line) {
    for (const std::string& message : install.logMessages()) {
        if (message == line) {
            return true;
        }
    }
    return false;
}
// The space, the non-ASCII folder and the single quotes make each test that uses this path also a
// test of quoting and of Unicode on the extractor's command line.
const std::wstring installerRelative = L"downloads\\下载 'beta'\\Tarnix AI Setup 2.0.0.7z";

PayloadContents targetPayload() {
    PayloadContents contents;
    contents.version = {2, 0, 0, 0};
    contents.appAsar = "new asar";
    contents.extraFiles = {
        {L"resources\\locales\\zh-CN 中文.pak", "locale"},
        {L"resources\\update-bootstrap\\notes 'v2'.txt", "notes"},
        {L"swiftshader\\libEGL.dll", "egl"},
    };
    return contents;
}

// A real 7z archive of the payload at the state's installer path.
void writePackage(const TestInstall& install, const UpdateState& state, const PayloadContents& contents) {
    // The loose files disappear when this helper returns; only the archive stays. A failing ASSERT
    // in here leaves just the helper, not the calling test, which then goes on without a package.
    TempDirectory source;
    ASSERT_TRUE(writePayload(source.path, contents));
    ASSERT_TRUE(createDirectories(parentPath(state.installerPath)));
    ASSERT_TRUE(buildPackage(source.path, state.installerPath));
    (void)install;
}

// The expected tree is made by writing the same payload and reading it back with readTree, so both
// sides of a comparison name their files in the same way. EXPECT is used because ASSERT needs a
// function that returns void.
std::map<std::wstring, std::string> payloadTree(const PayloadContents& contents) {
    TempDirectory temp;
    EXPECT_TRUE(writePayload(temp.path, contents));
    return readTree(temp.path);
}

// Only the state in memory is set up. Nothing exists at the installer path until a test writes it,
// which the missing-installer test relies on.
UpdateState stateWithPackage(const TestInstall& install) {
    UpdateState state = install.state();
    state.installerPath = install.path(installerRelative);
    return state;
}

std::wstring expectedCommandLine(const std::wstring& extractor, const std::wstring& staging,
                                 const std::wstring& installer) {
    // 7-Zip is handed the extended form of both paths, so no length limit applies to it either.
    return L"\"" + extractor + L"\" x -y -bb0 -bso0 -bsp0 \"-xr!d3dcompiler_47.dll\" \"-o\\\\?\\" + staging + L"\" \"\\\\?\\" +
           installer + L"\"";
}

// The listing that comes first: the same exclusion, machine-readable, names in UTF-8.
std::wstring expectedListingCommandLine(const std::wstring& extractor, const std::wstring& installer) {
    // There is no -o here since listing writes no files. The exclusion must be the same as in the
    // extraction, or the listing would describe files that are never unpacked.
    return L"\"" + extractor + L"\" l -slt -ba -sccUTF-8 \"-xr!d3dcompiler_47.dll\" \"\\\\?\\" + installer + L"\"";
}

TEST(StagingExtraction, UnpacksARealPackageAndLeavesTheExtractorPidOnDisk) {
    TestInstall install;
    ASSERT_TRUE(copyFileTo(test7zaExePath, install.path(L"7za.exe")));
    UpdateState state = stateWithPackage(install);
    writePackage(install, state, targetPayload());
    // A half-filled staging directory of a crashed attempt is emptied first.
    const std::wstring staging = install.path(L".tarnix-update-staging-2.0.0");
    ASSERT_TRUE(writeFileBytes(joinPath(staging, L"left over\\partial.bin"), "partial"));

    StagingResult result = extractToStaging(state);
    ASSERT_TRUE(result.ok) << toUtf8(lastFailure().detail);
    EXPECT_EQ(result.stagingDirectory, staging);
    EXPECT_EQ(stagingDirectoryFor(state), staging);
    // Comparing the whole tree shows both that the payload is complete and that the left-over
    // partial.bin is gone.
    EXPECT_EQ(readTree(staging), payloadTree(targetPayload()));
    EXPECT_TRUE(install.failureLines().empty());
    // The caller's state is untouched: status and process id change only in the file on disk.
    EXPECT_EQ(state.status, L"extracting");
    EXPECT_EQ(state.installerPid, 0u);
    std::optional<UpdateState> onDisk = install.stateOnDisk();
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(onDisk->status, L"extracting");
    // After a success the id stays in the file, while the failure tests below expect it to be back
    // at 0.
    EXPECT_NE(onDisk->installerPid, 0u);
}

TEST(StagingExtraction, RuntimeDllIsExcludedAtAnyDepth) {
    TestInstall install;
    ASSERT_TRUE(copyFileTo(test7zaExePath, install.path(L"7za.exe")));
    UpdateState state = stateWithPackage(install);
    PayloadContents contents = targetPayload();
    contents.withRuntimeDll = true;
    // One copy sits a folder deep and the other three folders deep in different letter case, so
    // the exclusion has to be recursive and ignore case.
    contents.extraFiles[L"swiftshader\\d3dcompiler_47.dll"] = "nested runtime";
    contents.extraFiles[L"a\\b\\c\\D3DCompiler_47.DLL"] = "deep runtime";
    writePackage(install, state, contents);

    StagingResult result = extractToStaging(state);
    ASSERT_TRUE(result.ok) << toUtf8(lastFailure().detail);
    // The expected tree comes from a fresh payload without the DLLs. Equality therefore also shows
    // that the exclusion removed nothing else.
    const std::map<std::wstring, std::string> expected = payloadTree(targetPayload());
    std::map<std::wstring, std::string> staged = readTree(result.stagingDirectory);
    // The loop adds nothing to the equality below except a message that names the offending file.
    for (const auto& [relative, content] : staged) {
        EXPECT_EQ(toUtf8(relative).find("d3dcompiler"), std::string::npos) << toUtf8(relative);
        EXPECT_EQ(toUtf8(relative).find("D3DCompiler"), std::string::npos) << toUtf8(relative);
    }
    EXPECT_EQ(staged, expected);
}

TEST(StagingExtraction, CorruptPackageFailsWithExitCodeAndFreeSpace) {
    TestInstall install;
    ASSERT_TRUE(copyFileTo(test7zaExePath, install.path(L"7za.exe")));
    UpdateState state = stateWithPackage(install);
    // The file exists, so the installer check passes and the failure has to come from 7-Zip
    // itself. The space after \x1C also ends the hex escape.
    ASSERT_TRUE(writeFileBytes(state.installerPath, "7z\xBC\xAF\x27\x1C this is not an archive"));

    EXPECT_FALSE(extractToStaging(state).ok);
    FailureReport report = lastFailure();
    EXPECT_EQ(report.code, L"E_EXTRACT_FAILED");
    EXPECT_EQ(report.summary, L"安装包解压失败，可能是文件损坏、磁盘不足或被安全软件拦截");
    const std::wstring prefix = L"extractorExitCode=2; installerPath=" + state.installerPath +
                                L"; stagingDirectory=" + stagingDirectoryFor(state) + L"; availableDiskBytes=";
    // ASSERT is needed here: if the detail were shorter than the prefix, the substr below could
    // throw instead of reporting a failure.
    ASSERT_EQ(report.detail.substr(0, prefix.size()), prefix) << toUtf8(report.detail);
    std::wstring bytes = report.detail.substr(prefix.size());
    EXPECT_FALSE(bytes.empty());
    // Only digits may follow up to the end of the detail, so the free space is both present and
    // the last field. Its value depends on the machine.
    EXPECT_EQ(bytes.find_first_not_of(L"0123456789"), std::wstring::npos);
    EXPECT_EQ(install.failureLines().size(), 1u);
    std::optional<UpdateState> onDisk = install.stateOnDisk();
    ASSERT_TRUE(onDisk);
    // A failed extraction puts the status back to "ready" and clears the id, unlike a missing
    // installer, which ends in "failed".
    EXPECT_EQ(onDisk->status, L"ready");
    EXPECT_EQ(onDisk->installerPid, 0u);
}

TEST(StagingExtraction, CompletePackageOfAnotherVersionIsRejected) {
    TestInstall install;
    ASSERT_TRUE(copyFileTo(test7zaExePath, install.path(L"7za.exe")));
    UpdateState state = stateWithPackage(install);
    PayloadContents contents = targetPayload();
    contents.version = {1, 9, 0, 0};
    writePackage(install, state, contents);

    EXPECT_FALSE(extractToStaging(state).ok);
    FailureReport report = lastFailure();
    EXPECT_EQ(report.code, L"E_EXTRACT_FAILED");
    EXPECT_EQ(report.summary, L"安装包已解压，但关键文件缺失或版本不匹配");
    const std::wstring prefix = L"extractorExitCode=0; installerPath=" + state.installerPath +
                                L"; stagingDirectory=" + stagingDirectoryFor(state) + L"; availableDiskBytes=";
    EXPECT_EQ(report.detail.substr(0, prefix.size()), prefix) << toUtf8(report.detail);
    EXPECT_EQ(install.failureLines().size(), 1u);
    EXPECT_EQ(install.stateOnDisk()->status, L"ready");
}

TEST(StagingExtraction, MissingInstallerMarksTheUpdateFailed) {
    TestInstall install;
    ASSERT_TRUE(copyFileTo(test7zaExePath, install.path(L"7za.exe")));
    UpdateState state = stateWithPackage(install);

    EXPECT_FALSE(extractToStaging(state).ok);
    expectSingleFailure(install, L"E_INSTALLER_MISSING", L"已下载的安装包不存在，可能被清理工具或安全软件删除",
                        L"installerPath=" + state.installerPath);
    std::optional<UpdateState> onDisk = install.stateOnDisk();
    ASSERT_TRUE(onDisk);
    // Without a package the update is marked "failed", not "ready".
    EXPECT_EQ(onDisk->status, L"failed");
    EXPECT_EQ(onDisk->installerPid, 0u);
    // The installer is checked before the staging directory is made, so none may be left behind.
    EXPECT_FALSE(directoryExists(stagingDirectoryFor(state)));
}

// The three paths are a bare relative name, one that begins like a switch and one that begins like
// a list file. 7-Zip would read the last two as instructions, so they must be refused before they
// reach a command line.
TEST(StagingExtraction, RelativeOrSwitchLikeInstallerPathCountsAsMissing) {
    for (const wchar_t* path : {L"Tarnix AI Setup.7z", L"-ai@C:\\list.txt", L"@C:\\list.txt"}) {
        // Each path gets its own installation because expectSingleFailure counts the failures in
        // the log, and a shared log would hold two by the second round.
        TestInstall install;
        ASSERT_TRUE(copyFileTo(test7zaExePath, install.path(L"7za.exe")));
        UpdateState state = install.state();
        state.installerPath = path;
        EXPECT_FALSE(extractToStaging(state).ok);
        expectSingleFailure(install, L"E_INSTALLER_MISSING", L"已下载的安装包不存在，可能被清理工具或安全软件删除",
                            L"installerPath=" + std::wstring(path));
        EXPECT_EQ(install.stateOnDisk()->status, L"failed");
    }
}

TEST(StagingExtraction, FallsBackToTheApplicationsCopyThenFailsWithFileNotFound) {
    TestInstall install;
    UpdateState state = stateWithPackage(install);
    writePackage(install, state, targetPayload());
    // A folder named 7za.exe is not a candidate.
    ASSERT_TRUE(CreateDirectoryW(install.path(L"7za.exe").c_str(), nullptr));
    // This copy inside the application is the second place searched, after the installation
    // directory.
    const std::wstring bootstrap = install.app(L"resources\\update-bootstrap\\7za.exe");
    ASSERT_TRUE(copyFileTo(test7zaExePath, bootstrap));

    StagingResult result = extractToStaging(state);
    ASSERT_TRUE(result.ok) << toUtf8(lastFailure().detail);
    EXPECT_EQ(readTree(result.stagingDirectory), payloadTree(targetPayload()));

    // With this copy deleted, only the folder named 7za.exe is left, so the second call finds no
    // extractor at all.
    ASSERT_TRUE(DeleteFileW(bootstrap.c_str()));
    EXPECT_FALSE(extractToStaging(state).ok);
    // The first call succeeded and logged no failure, so a count of one belongs to the second call
    // alone.
    expectSingleFailure(install, L"E_EXTRACTOR_START", L"找不到更新解压组件 7za.exe",
                        L"installDirectory=" + install.directory() + L"; " + osErrorText(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(install.stateOnDisk()->status, L"ready");
    // The first call left its process id in the file; the failed second call has to clear it even
    // though it started no process.
    EXPECT_EQ(install.stateOnDisk()->installerPid, 0u);
}

TEST(StagingExtraction, StartsTheExtractorWithTheExactCommandLineAndWorkingDirectory) {
    // The test application stands in for 7za.exe: it records how it was started.
    TestInstall install;
    UpdateState state = stateWithPackage(install);
    ASSERT_TRUE(writeFileBytes(state.installerPath, "package"));
    struct Case {
        std::wstring extractor;
        DWORD exitCode;
        const wchar_t* summary;
        bool extracted;  // the listing succeeded, so the extraction ran after it
    };
    // In the first case both runs exit with 0, but nothing was unpacked, so the payload check
    // fails. In the second the listing already fails and no extraction follows. Its exit code is
    // above the signed 32-bit range: printed as signed it would read -1073741819 instead of
    // 3221225477.
    const Case cases[] = {
        {install.path(L"7za.exe"), 0, L"安装包已解压，但关键文件缺失或版本不匹配", true},
        {install.app(L"resources\\update-bootstrap\\7za.exe"), 3221225477u,
         L"安装包解压失败，可能是文件损坏、磁盘不足或被安全软件拦截", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toUtf8(c.extractor));
        // The second case needs the first candidate gone, otherwise the copy in the installation
        // directory would be started again. In the first round there is nothing to delete, so the
        // result is ignored.
        DeleteFileW(install.path(L"7za.exe").c_str());
        ASSERT_TRUE(installTestApp(c.extractor, {7, 0, 0, 0}));
        ASSERT_TRUE(setTestAppBehaviour(parentPath(c.extractor), 0, c.exitCode));

        EXPECT_FALSE(extractToStaging(state).ok);
        std::vector<TestAppStart> starts = readTestAppStarts(parentPath(c.extractor));
        // ASSERT guards the indexing below: starts[0] is the listing, and starts[1] exists only
        // when the extraction ran.
        ASSERT_EQ(starts.size(), c.extracted ? 2u : 1u);
        EXPECT_EQ(starts[0].commandLine, expectedListingCommandLine(c.extractor, state.installerPath));
        if (c.extracted) {
            EXPECT_EQ(starts[1].commandLine,
                      expectedCommandLine(c.extractor, stagingDirectoryFor(state), state.installerPath));
        }
        // The working directory is the installation directory even when the extractor lies in the
        // bootstrap folder of the application.
        for (const TestAppStart& start : starts) {
            EXPECT_TRUE(pathsEqualIgnoringCase(start.workingDirectory, install.directory()))
                << toUtf8(start.workingDirectory);
        }
        EXPECT_EQ(lastFailure().summary, c.summary);
        // The exit code must open the detail, and the "; " after it keeps a longer number from
        // matching.
        EXPECT_EQ(lastFailure().detail.rfind(L"extractorExitCode=" + std::to_wstring(c.exitCode) + L"; ", 0), 0u);
    }
}

TEST(StagingExtraction, StateFileHoldsTheExtractorPidWhileItRuns) {
    TestInstall install;
    UpdateState state = stateWithPackage(install);
    ASSERT_TRUE(writeFileBytes(state.installerPath, "package"));
    ASSERT_TRUE(installTestApp(install.path(L"7za.exe"), {7, 0, 0, 0}));
    ASSERT_TRUE(setTestAppBehaviour(install.directory(), 1500, 0));

    std::atomic<bool> done{false};
    std::atomic<std::uint32_t> pidSeen{0};
    // This is a plain string without a lock: only the watcher writes it, and the test reads it
    // only after join.
    std::wstring statusSeen;
    std::thread watcher([&] {
        while (!done) {
            std::optional<std::string> bytes = readFileBytes(install.path(L"pending-update.json"));
            // The file may not exist yet or may not be readable at that moment; the watcher then
            // simply tries again in the next round.
            if (bytes) {
                if (std::optional<UpdateState> seen = parseUpdateState(widen(*bytes)); seen && seen->installerPid != 0) {
                    pidSeen = seen->installerPid;
                    statusSeen = seen->status;
                }
            }
            Sleep(20);
        }
    });
    extractToStaging(state);
    // The flag has to be set before join, since the watcher loops until it sees it.
    done = true;
    watcher.join();

    // The listing before it writes nothing to the state file; the extraction's id is what shows.
    std::vector<TestAppStart> starts = readTestAppStarts(install.directory());
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(pidSeen.load(), starts[1].pid);
    EXPECT_EQ(statusSeen, L"extracting");
    EXPECT_EQ(install.stateOnDisk()->installerPid, 0u);
    EXPECT_EQ(install.stateOnDisk()->status, L"ready");
}

// A package whose headers are encrypted makes 7-Zip ask for a password: with nobody to answer,
// the question must fail the extraction at once instead of waiting on an invisible console.
TEST(StagingExtraction, PasswordProtectedPackageFailsAtOnce) {
    TestInstall install;
    ASSERT_TRUE(copyFileTo(test7zaExePath, install.path(L"7za.exe")));
    UpdateState state = stateWithPackage(install);
    TempDirectory source;
    ASSERT_TRUE(writePayload(source.path, targetPayload()));
    ASSERT_TRUE(createDirectories(parentPath(state.installerPath)));
    // The archive is built here rather than by writePackage, which sets no password. Running in
    // the source directory lets * pick up the payload with relative names, and the installer path
    // needs quoting for its spaces.
    ProcessResult packed = runProcess(test7zaExePath, L"a -t7z -bso0 -bsp0 -pSECRET -mhe=on " +
                                                          quoteArgument(state.installerPath) + L" *",
                                      ProcessOptions{source.path, std::nullopt});
    ASSERT_TRUE(packed.started && !packed.timedOut);
    ASSERT_EQ(packed.exitCode, 0u);

    const ULONGLONG started = GetTickCount64();
    EXPECT_FALSE(extractToStaging(state).ok);
    // The bound of one minute is generous; what matters is that the call returns at all without an
    // answer to the password question.
    EXPECT_LT(GetTickCount64() - started, 60000u);
    FailureReport report = lastFailure();
    EXPECT_EQ(report.code, L"E_EXTRACT_FAILED");
    EXPECT_EQ(report.summary, L"安装包解压失败，可能是文件损坏、磁盘不足或被安全软件拦截");
    // 7-Zip gives up at the question (255: stopped by the user) instead of waiting.
    EXPECT_EQ(report.detail.rfind(L"extractorExitCode=", 0), 0u) << toUtf8(report.detail);
    // Any code but 0 is accepted. The "; " is part of the pattern so that exactly 0 is excluded.
    EXPECT_NE(report.detail.rfind(L"extractorExitCode=0; ", 0), 0u) << toUtf8(report.detail);
    EXPECT_EQ(install.failureLines().size(), 1u);
    EXPECT_EQ(install.stateOnDisk()->status, L"ready");
}

// An extractor that never ends is ended after the limit and the stage fails like a failed
// extraction; the limit is far longer in the program (minutes).
TEST(StagingExtraction, ExtractorThatNeverEndsIsEndedAfterTheLimit) {
    TestInstall install;
    UpdateState state = stateWithPackage(install);
    ASSERT_TRUE(writeFileBytes(state.installerPath, "package"));
    ASSERT_TRUE(installTestApp(install.path(L"7za.exe"), {7, 0, 0, 0}));
    ASSERT_TRUE(setTestAppBehaviour(install.directory(), 600000, 0));
    setExtractorWaitOverride(1500);
    const ULONGLONG started = GetTickCount64();
    StagingResult result = extractToStaging(state);
    // The override belongs to the process and not to this installation, so it is withdrawn before
    // any check. Left in place it would cut short the extractions of later tests.
    setExtractorWaitOverride(std::nullopt);

    EXPECT_FALSE(result.ok);
    EXPECT_LT(GetTickCount64() - started, 30000u);
    FailureReport report = lastFailure();
    EXPECT_EQ(report.code, L"E_EXTRACT_FAILED");
    EXPECT_EQ(report.summary, L"安装包解压失败，可能是文件损坏、磁盘不足或被安全软件拦截");
    // An extractor that was ended has no exit code of its own worth reporting, so ERROR_TIMEOUT
    // takes its place in the same field.
    EXPECT_EQ(report.detail.rfind(L"extractorExitCode=" + std::to_wstring(ERROR_TIMEOUT) + L"; ", 0), 0u)
        << toUtf8(report.detail);
    EXPECT_EQ(install.failureLines().size(), 1u);
    EXPECT_TRUE(logHasLine(install, "7za.exe did not finish within 1500 ms and was ended."));
    std::vector<TestAppStart> starts = readTestAppStarts(install.directory());
    // The limit already applies to the listing, so the extraction is never started.
    ASSERT_EQ(starts.size(), 1u);
    // Either the process is gone and cannot be opened, or its handle is already signalled. The
    // wait of 0 ms only asks and does not give it more time to end.
    UniqueHandle extractor(OpenProcess(SYNCHRONIZE, FALSE, starts[0].pid));
    EXPECT_TRUE(!extractor.valid() || WaitForSingleObject(extractor.get(), 0) == WAIT_OBJECT_0);
    EXPECT_EQ(install.stateOnDisk()->installerPid, 0u);
    EXPECT_EQ(install.stateOnDisk()->status, L"ready");
}

TEST(StagingExtraction, LockedLeftoverStagingDirectoryStopsBeforeAnyStateWrite) {
    TestInstall install;
    ASSERT_TRUE(copyFileTo(test7zaExePath, install.path(L"7za.exe")));
    UpdateState state = stateWithPackage(install);
    writePackage(install, state, targetPayload());
    const std::wstring leftover = joinPath(stagingDirectoryFor(state), L"locked.bin");
    ASSERT_TRUE(writeFileBytes(leftover, "held"));
    // Sharing leaves out FILE_SHARE_DELETE, so the file cannot be deleted while this handle is
    // open. The handle is declared after the installation and is therefore closed first, which
    // lets the temporary directory be cleaned up.
    UniqueHandle held(CreateFileW(leftover.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held.valid());

    EXPECT_FALSE(extractToStaging(state).ok);
    FailureReport report = lastFailure();
    EXPECT_EQ(report.code, L"E_STAGING_CLEAN");
    EXPECT_EQ(report.summary, L"无法清理上次更新留下的临时目录，可能有文件被占用");
    // The number after Win32= is left open; only the directory and the presence of an error are
    // fixed.
    EXPECT_EQ(report.detail.rfind(L"stagingDirectory=" + stagingDirectoryFor(state) + L"; Win32=", 0), 0u);
    EXPECT_EQ(install.failureLines().size(), 1u);
    // The absent file shows that cleaning comes before the first state write. Other failures in
    // these tests do leave a state on disk.
    EXPECT_FALSE(fileExists(install.path(L"pending-update.json")));
    EXPECT_EQ(state.status, L"extracting");
}

TEST(StagingExtraction, TargetVersionThatIsNotAFolderNameNeverReachesTheDisk) {
    TestInstall install;
    ASSERT_TRUE(copyFileTo(test7zaExePath, install.path(L"7za.exe")));
    // Something the recursive removal of a crafted staging path would destroy.
    ASSERT_TRUE(writeFileBytes(install.path(L"precious\\keep.txt"), "keep"));
    UpdateState state = stateWithPackage(install);
    // The separators and .. parts make this a path rather than a folder name. Joined into the
    // staging path, it would lead away from the staging directory.
    state.targetVersion = L"x\\..\\..\\precious";
    ASSERT_TRUE(writeFileBytes(state.installerPath, "package"));

    EXPECT_FALSE(extractToStaging(state).ok);
    // ERROR_INVALID_NAME is reported for the name itself, and the failure is that of creating the
    // directory, not of cleaning it.
    expectSingleFailure(install, L"E_STAGING_CREATE", L"无法创建更新临时目录，通常是目录权限或磁盘问题",
                        L"stagingDirectory=" + stagingDirectoryFor(state) + L"; " + osErrorText(ERROR_INVALID_NAME));
    EXPECT_EQ(install.stateOnDisk()->status, L"ready");
    // Discarding derives its path from the same state, so it has to refuse such a version on its
    // own.
    discardStagingDirectory(state);
    EXPECT_EQ(readFileBytes(install.path(L"precious\\keep.txt")), "keep");
}

TEST(StagingExtraction, TraversalNamesInAPackageStayInsideTheStagingDirectory) {
    TestInstall install;
    ASSERT_TRUE(copyFileTo(test7zaExePath, install.path(L"7za.exe")));
    UpdateState state = stateWithPackage(install);
    state.installerPath = install.path(L"downloads\\hostile.zip");
    // The names climb with .., start at the root or a drive, use a backslash as separator, or are
    // a reserved device name. In a/../../escaped-2.txt the first .. only undoes a, and the second
    // leaves the staging directory for the installation directory.
    std::vector<std::pair<std::string, std::string>> entries = {
        {"../escaped-1.txt", "x"}, {"a/../../escaped-2.txt", "x"}, {"/escaped-3.txt", "x"},
        {"C:/escaped-4.txt", "x"}, {"..\\escaped-5.txt", "x"},   {"con", "x"},
    };
    ASSERT_TRUE(writeStoredZip(state.installerPath, entries));

    // The return value is not looked at; the single failure below shows the stage did not succeed.
    extractToStaging(state);
    EXPECT_EQ(install.failureLines().size(), 1u);  // extracted, but not a payload
    // The installation directory is one level above staging, so a name that climbs once would show
    // up in this tree. Only the staging content and the files the test or the stage itself puts
    // there are allowed.
    for (const auto& [relative, content] : readTree(install.directory())) {
        const bool inside = relative.rfind(L".tarnix-update-staging-2.0.0\\", 0) == 0 || relative == L"updater.log" ||
                            relative == L"pending-update.json" || relative == L"7za.exe" ||
                            relative == L"downloads\\hostile.zip";
        EXPECT_TRUE(inside) << toUtf8(relative);
    }
    // These places lie outside the installation directory, where the loop above cannot see.
    EXPECT_FALSE(fileExists(install.path(L"..\\escaped-1.txt")));
    EXPECT_FALSE(fileExists(L"C:\\escaped-3.txt"));
    EXPECT_FALSE(fileExists(L"C:\\escaped-4.txt"));
}

TEST(WriteProbe, LeavesNothingBehindAndReportsTheOsError) {
    TestInstall install;
    WriteProbe probe = probeDirectoryWritable(install.directory());
    EXPECT_TRUE(probe.ok);
    EXPECT_EQ(probe.error, 0u);
    // The probe tests by really writing, so the empty tree shows that it cleaned up after itself.
    EXPECT_TRUE(readTree(install.directory()).empty());

    // A missing folder must be reported and not created, which the empty tree below confirms.
    WriteProbe missing = probeDirectoryWritable(install.path(L"no such folder"));
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_TRUE(readTree(install.directory()).empty());
}

TEST(DiscardStaging, RemovesTheWholeTreeAndNothingElse) {
    TestInstall install;
    UpdateState state = install.state();
    const std::wstring staging = stagingDirectoryFor(state);
    ASSERT_TRUE(writeFileBytes(joinPath(staging, L"deep\\er\\file.bin"), "x"));
    ASSERT_TRUE(writeFileBytes(joinPath(staging, L"read-only.bin"), "x"));
    // Windows refuses to delete a file with this attribute, so the removal has to clear it first.
    ASSERT_TRUE(SetFileAttributesW(joinPath(staging, L"read-only.bin").c_str(), FILE_ATTRIBUTE_READONLY));
    // This neighbour's name begins with the full staging name, so a removal that matched by prefix
    // would take it too.
    ASSERT_TRUE(writeFileBytes(install.path(L".tarnix-update-staging-2.0.0.keep\\keep.txt"), "keep"));

    discardStagingDirectory(state);
    EXPECT_FALSE(directoryExists(staging));
    // Checked as well as the directory, so that not even a plain file of that name remains.
    EXPECT_FALSE(fileExists(staging));
    EXPECT_EQ(readFileBytes(install.path(L".tarnix-update-staging-2.0.0.keep\\keep.txt")), "keep");
    discardStagingDirectory(state);  // nothing there: no complaint
    EXPECT_TRUE(install.failureLines().empty());
}

TEST(DiscardStaging, NeverDeletesWhatALinkLeadsTo) {
    TestInstall install;
    UpdateState state = install.state();
    const std::wstring staging = stagingDirectoryFor(state);
    ASSERT_TRUE(writeFileBytes(install.path(L"outside\\keep.txt"), "keep"));
    // The link lies inside the staging tree and its target outside. Removing the tree may take the
    // link itself but must not follow it.
    ASSERT_TRUE(makeHostSymlink(joinPath(staging, L"deep\\link-to-file"), install.path(L"outside\\keep.txt")));

    discardStagingDirectory(state);
    EXPECT_EQ(readFileBytes(install.path(L"outside\\keep.txt")), "keep");
}

}  // namespace
