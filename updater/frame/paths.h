#pragma once
// Small path helpers over plain wide strings (Windows separators).
#include <string>

// a + "\" + b, without doubling a trailing separator of a; b alone when a is empty.
std::wstring joinPath(const std::wstring& a, const std::wstring& b);

// path without separators at its end (a drive root keeps its own).
std::wstring withoutTrailingSeparators(std::wstring path);

// Everything before the last separator; empty when there is none.
std::wstring parentPath(const std::wstring& path);

// One file name that means the same file wherever it is joined: no directory, drive or stream,
// no reserved character, no trailing dot or blank that Windows would strip, not "." or "..",
// and no device name (NUL, CON, COM1, ... also with an extension).
bool isPlainFileName(const std::wstring& name);

// Everything after the last separator.
std::wstring fileNameOf(const std::wstring& path);

// True for the extended ("\\?\") and device ("\\.\") forms.
bool isExtendedForm(const std::wstring& path);

// A drive path with its root ("C:\") or a UNC path.
bool isFullPath(const std::wstring& path);

// The extended form of a full path, made canonical first ("/" and "." and ".." resolved, as the
// ordinary call would). Relative and already extended paths are returned as they are.
std::wstring extendedPath(const std::wstring& path);

// ASCII letters folded; the whole strings compared. Kept for the comparisons that use it now
// (install, version and log directories, process images), whose results must not change; it
// treats non-ASCII letters of different case as different. For a new comparison of names or
// paths, file_system.h's namesEqualIgnoringCase is the right one: it compares as the file
// system does.
bool pathsEqualIgnoringCase(const std::wstring& a, const std::wstring& b);
