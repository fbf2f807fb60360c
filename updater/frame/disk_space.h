#pragma once
// A write that found the volume full. Such a failure passes once there is room again, so its
// detail says so in a form the drivers and support can tell: "cause=disk full", the volume's free
// room and what the write needed, then the OS error.
#include <windows.h>

#include <cstdint>
#include <string>

#include "frame/failure.h"

inline constexpr wchar_t diskFullCause[] = L"cause=disk full";

// ERROR_DISK_FULL or ERROR_HANDLE_DISK_FULL.
bool isDiskFullError(DWORD error);

// The room free to this user on the volume of path (a file or folder; its nearest existing
// parent is asked); false when it cannot be read.
bool availableDiskBytes(const std::wstring& path, std::uint64_t& available);

// "cause=disk full; availableDiskBytes=<n>; neededBytes=<m>; Win32=..." for a full volume
// (neededBytes left out when 0), osErrorText(error) for anything else.
std::wstring writeErrorText(DWORD error, const std::wstring& path, std::uint64_t neededBytes = 0);

// The failure's detail says the volume was full.
bool failureShowsDiskFull(const FailureReport& report);

// The entry for a failed write: diskFull (the same code, a summary that names the full disk)
// when the error says so, else usual.
const FailureCode& failureForWrite(const FailureCode& usual, const FailureCode& diskFull, DWORD error);
