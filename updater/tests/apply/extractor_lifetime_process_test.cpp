// The extractor never outlives the updater that started it, and never runs past its bound: the
// test application stands in for a 7za.exe that hangs (it records its start and stays), so an
// orphan that went on writing into a staging directory would show as a live process here.
#include <windows.h>

#include <gtest/gtest.h>

#include "apply/sample_install.h"
#include "frame/config.h"

namespace {

bool processAlive(DWORD pid) {
    UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
    return process.valid() && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

// Waits up to limitMs for pid to end; true when it has.
bool endsWithin(DWORD pid, DWORD limitMs) {
    UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
    return !process.valid() || WaitForSingleObject(process.get(), limitMs) == WAIT_OBJECT_0;
}

struct ExtractorLifetimeTest : testing::Test {
    SampleInstall install;
    std::map<std::wstring, std::string> before;

    // 1.0.0 with a pending update to 1.1.0 whose extractor is a program that hangs.
    void SetUp() override {
        ASSERT_TRUE(install.installPrograms());
        ASSERT_TRUE(SampleInstall::writeInstalledPayload(install.app(), L"1.0.0"));
        before = readTree(install.app());
        ASSERT_TRUE(install.writeConfig(L"1.0.0"));
        ASSERT_TRUE(install.writePackage(L"1.1.0", install.packagePath(L"1.1.0")));
        UpdateState pending = install.pendingUpdate(L"1.0.0", L"1.1.0");
        pending.relaunchAfterUpdate = false;
        ASSERT_TRUE(install.writeState(pending));
        ASSERT_TRUE(DeleteFileW(install.path(L"7za.exe").c_str()));
        ASSERT_TRUE(installTestApp(install.path(L"7za.exe"), {1, 0, 0, 0}));
        ASSERT_TRUE(setTestAppBehaviour(install.root, 600000, 0));
    }

    // The pid of the hung extractor once it has started (0 if it did not within 30 s).
    DWORD extractorPid() const {
        for (int wait = 0; wait < 600; ++wait) {
            std::vector<TestAppStart> starts = readTestAppStarts(install.root);
            if (!starts.empty()) {
                return starts.front().pid;
            }
            Sleep(50);
        }
        return 0;
    }
};

// The user ends Updater.exe (it shows no window) while it waits for the extractor: the
// extractor ends with it instead of writing on into the staging directory.
TEST_F(ExtractorLifetimeTest, anEndedUpdaterTakesItsExtractorWithIt) {
    std::optional<StartedProcess> updater = startProcess(install.path(L"Updater.exe"), L"--apply", {install.root, {}});
    ASSERT_TRUE(updater);
    const DWORD extractor = extractorPid();
    ASSERT_NE(extractor, 0u) << joinedLog(install.log());
    ASSERT_TRUE(processAlive(extractor));
    Sleep(300);
    ASSERT_TRUE(processAlive(extractor));

    ASSERT_TRUE(TerminateProcess(updater->process, 1));
    EXPECT_TRUE(endsWithin(extractor, 5000)) << "7za.exe outlived the updater that started it";
}

// A hung extractor is ended at its bound: the stage fails, and nothing has changed in "app".
TEST_F(ExtractorLifetimeTest, aHungExtractorIsEndedAtItsBound) {
    EnvironmentScope bound(L"TARNIX_TEST_EXTRACTOR_LIMIT_MS", L"2000");
    TreeRun run = install.run(L"Updater.exe", L"--apply");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    std::vector<TestAppStart> starts = readTestAppStarts(install.root);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_FALSE(processAlive(starts.front().pid));
    const std::vector<std::string> log = install.log();
    EXPECT_TRUE(logHas(log, "7za.exe did not finish within 2000 ms and was ended.")) << joinedLog(log);
    EXPECT_EQ(linesWithPrefix(log, "FAILURE ").front().rfind("FAILURE code=E_EXTRACT_FAILED ", 0), 0u)
        << joinedLog(log);
    EXPECT_TRUE(logHas(log, "Update failed safely; rolled back to local version 1.0.0.")) << joinedLog(log);
    EXPECT_EQ(readTree(install.app()), before);
    EXPECT_EQ(parseConfig(readTextFile(install.path(L"updater.cfg"))).currentVersion, L"1.0.0");
}

}  // namespace
