#include "frame/child_process.h"

#include "frame/failure.h"
#include "frame/log.h"

namespace {

// After being ended, a child is given this long to go before its exit code is read.
constexpr DWORD childEndWaitMs = 10000;

UniqueHandle killingJob() {
    UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
    if (!job.valid()) {
        return job;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        job.reset();
    }
    return job;
}

}  // namespace

DWORD startChildProcess(const std::wstring& executable, std::wstring commandLine, const std::wstring& currentDirectory,
                        BOOL inheritHandles, DWORD creationFlags, STARTUPINFOW* startup, ChildProcess& child) {
    PROCESS_INFORMATION created{};
    if (!CreateProcessW(executable.c_str(), commandLine.data(), nullptr, nullptr, inheritHandles,
                        creationFlags | CREATE_SUSPENDED, nullptr,
                        currentDirectory.empty() ? nullptr : currentDirectory.c_str(), startup, &created)) {
        return GetLastError();
    }
    child.process = UniqueHandle(created.hProcess);
    child.processId = created.dwProcessId;
    UniqueHandle thread(created.hThread);
    child.job = killingJob();
    if (!child.job.valid() || !AssignProcessToJobObject(child.job.get(), child.process.get())) {
        // A system that cannot nest jobs still runs the child; only the guarantee is lost.
        writeLogLine(L"A started program runs without a job object of its own (" + osErrorText(GetLastError()) +
                     L"): " + executable);
        child.job.reset();
    }
    ResumeThread(thread.get());
    return 0;
}

ChildEnd waitForChildProcess(ChildProcess& child, DWORD limitMs, DWORD& exitCode) {
    ChildEnd end = ChildEnd::exited;
    if (WaitForSingleObject(child.process.get(), limitMs) != WAIT_OBJECT_0) {
        end = ChildEnd::endedAtLimit;
        if (!child.job.valid() || !TerminateJobObject(child.job.get(), ERROR_TIMEOUT)) {
            TerminateProcess(child.process.get(), ERROR_TIMEOUT);
        }
        WaitForSingleObject(child.process.get(), childEndWaitMs);
    }
    if (!GetExitCodeProcess(child.process.get(), &exitCode) || exitCode == STILL_ACTIVE) {
        exitCode = 1;
    }
    child.job.reset();
    child.process.reset();
    return end;
}
