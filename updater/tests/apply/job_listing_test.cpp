// The process tests decide that a run is over when no program of theirs is left in its job. A
// listing that saw only the first member (an index past the header's one-element array, which the
// compiler was free to read as index 0 only) once called a run finished while Updater.exe still
// ran: a crash sweep then found a run "completed" before its cut, by chance, under load.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "apply/sample_install.h"

namespace {

// Copies of this test program, started suspended inside job: none of them runs a line.
std::vector<PROCESS_INFORMATION> startSuspendedIn(HANDLE job, unsigned count) {
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    std::vector<PROCESS_INFORMATION> started;
    for (unsigned i = 0; i < count; ++i) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        std::wstring commandLine = L"\"" + self + L"\" --gtest_list_tests";
        if (!CreateProcessW(self.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                            nullptr, &startup, &process)) {
            break;
        }
        started.push_back(process);
        if (!AssignProcessToJobObject(job, process.hProcess)) {
            break;
        }
    }
    return started;
}

TEST(JobListing, everyMemberOfAJobIsListed) {
    UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
    ASSERT_TRUE(job.valid());
    const std::vector<PROCESS_INFORMATION> started = startSuspendedIn(job.get(), 3);
    const std::optional<std::vector<DWORD>> listed = programsInJob(job.get());
    TerminateJobObject(job.get(), 1);
    for (const PROCESS_INFORMATION& process : started) {
        WaitForSingleObject(process.hProcess, 10000);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    ASSERT_EQ(started.size(), 3u);
    ASSERT_TRUE(listed);
    for (const PROCESS_INFORMATION& process : started) {
        EXPECT_NE(std::find(listed->begin(), listed->end(), process.dwProcessId), listed->end())
            << "process " << process.dwProcessId << " of the job was not listed";
    }
}

}  // namespace
