#pragma once
// Text layer shared by updater.cfg, pending-update.json and every command line we build.
#include <cstdint>
#include <optional>
#include <string>

#include "frame/utf8.h"

// Whole file as text: UTF-16LE when it starts with FF FE, else strict UTF-8, else the ANSI
// code page. Empty when the file is missing or undecodable. A UTF-8 BOM stays as U+FEFF.
std::wstring readTextFile(const std::wstring& path);

// Strict UTF-8 to UTF-16; nullopt on an invalid sequence.
std::optional<std::wstring> fromUtf8(const std::string& bytes);

// Creates or truncates path and writes text as UTF-8 without BOM.
bool writeUtf8File(const std::wstring& path, const std::wstring& text);

// Writes text to path + ".tmp", then moves it over path (replace existing, write through),
// so readers in other processes never see a torn file. Leaves GetLastError of the failing call.
bool replaceFileWithText(const std::wstring& path, const std::wstring& text);

std::wstring escapeJsonString(const std::wstring& value);

// Tolerant key lookups: a text search for "key" then a colon, not a JSON parser.
std::optional<std::wstring> findJsonString(const std::wstring& text, const std::wstring& key);
std::optional<bool> findJsonBool(const std::wstring& text, const std::wstring& key);
std::optional<std::int64_t> findJsonInt(const std::wstring& text, const std::wstring& key);

// One argument that CommandLineToArgvW splits back to arg exactly; always quoted.
std::wstring quoteArgument(const std::wstring& arg);
