#pragma once
// Programs the updater starts and waits for (the extractor, the recovery installer). Each runs in
// a job object of its own that ends it, and whatever it started, once the job's handle is closed:
// when the wait is over, when its bound has passed, and at the latest when the updater itself
// ends, however it ends. No orphan keeps writing into an installation a later run works on.
#include <windows.h>

#include <string>

#include "frame/handle.h"

struct ChildProcess {
    UniqueHandle job;  // invalid when the system gave none (the child then runs without one)
    UniqueHandle process;
    DWORD processId = 0;
};

// CreateProcessW(executable, commandLine, ..., inheritHandles, creationFlags, ..., currentDirectory,
// startup) with the process started suspended and put into its job before it runs. 0 on success,
// else the OS error of the start.
DWORD startChildProcess(const std::wstring& executable, std::wstring commandLine, const std::wstring& currentDirectory,
                        BOOL inheritHandles, DWORD creationFlags, STARTUPINFOW* startup, ChildProcess& child);

enum class ChildEnd { exited, endedAtLimit };

// Waits for the child at most limitMs; past it everything in its job is ended. exitCode is the
// child's (1 when it cannot be read). The job is closed on return, ending anything the child left
// running.
ChildEnd waitForChildProcess(ChildProcess& child, DWORD limitMs, DWORD& exitCode);
