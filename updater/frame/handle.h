#pragma once
// Owners for Win32 handles, so that no path leaks one.
#include <windows.h>

// A kernel handle; both null and INVALID_HANDLE_VALUE mean "none".
struct UniqueHandle {
    HANDLE value = nullptr;

    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : value(handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept : value(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    bool valid() const { return value != nullptr && value != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return value; }
    HANDLE release() {
        HANDLE handle = value;
        value = nullptr;
        return handle;
    }
    // Closing keeps the thread's last error, so callers can still report the failure that
    // made them give up.
    void reset(HANDLE handle = nullptr) {
        if (valid()) {
            DWORD lastError = GetLastError();
            CloseHandle(value);
            SetLastError(lastError);
        }
        value = handle;
    }
};

// A module loaded with LoadLibraryExW.
struct UniqueModule {
    HMODULE value = nullptr;

    UniqueModule() = default;
    explicit UniqueModule(HMODULE module) : value(module) {}
    UniqueModule(const UniqueModule&) = delete;
    UniqueModule& operator=(const UniqueModule&) = delete;
    ~UniqueModule() {
        if (value != nullptr) {
            FreeLibrary(value);
        }
    }
};
