#pragma once
// Small path helpers over plain wide strings (Windows separators).
#include <string>

// a + "\" + b, without doubling a trailing separator of a; b alone when a is empty.
std::wstring joinPath(const std::wstring& a, const std::wstring& b);

// Everything before the last separator; empty when there is none.
std::wstring parentPath(const std::wstring& path);

// One file name that means the same file wherever it is joined: no directory, drive or stream,
// no reserved character, no trailing dot or blank that Windows would strip, not "." or "..",
// and no device name (NUL, CON, COM1, ... also with an extension).
bool isPlainFileName(const std::wstring& name);

// Everything after the last separator.
std::wstring fileNameOf(const std::wstring& path);

// Creates every missing directory of path (path itself included). True when it exists after.
bool createDirectories(const std::wstring& path);

// ASCII letters folded; the whole strings compared.
bool pathsEqualIgnoringCase(const std::wstring& a, const std::wstring& b);

// Value of an environment variable when present, non-empty and shorter than 32,768 characters.
std::wstring usableEnvironmentValue(const wchar_t* name);
