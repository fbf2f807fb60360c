#pragma once
// The process that started this one.
#include <windows.h>

// Its id as the system recorded it at this process's start; 0 when it cannot be read. The id may
// since belong to another program: compare the image before relying on it.
DWORD parentProcessId();
