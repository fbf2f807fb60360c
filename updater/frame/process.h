#pragma once
// Processes the updater starts and watches: the application, and the updater itself.
#include <windows.h>

#include <cstdint>
#include <string>

// The process pid is alive and, unless path is empty, runs the file at path (compared by file
// identity, so any spelling of the path counts; by its text, ASCII letters folded, only when one
// of the two cannot be opened), so that a pid reused by another program does not count.
bool isProcessRunningAs(std::uint32_t pid, const std::wstring& path);

// Starts executable as an independent, visible process that is never waited for; commandLine
// must begin with the quoted executable path. 0 on success, else the OS error.
DWORD startIndependentProcess(const std::wstring& executable, const std::wstring& commandLine,
                              const std::wstring& currentDirectory);

// The application with no arguments, in its own directory. On false one failure was recorded.
bool startApplication(const std::wstring& path);
