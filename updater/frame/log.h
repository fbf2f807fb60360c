#pragma once
// Diagnostic log: "[<ms>] <message>" LF lines in UTF-8, in the install directory and in
// %LOCALAPPDATA%\tarnix-updater\diagnostics. Never fails visibly.
#include <cstdint>
#include <string>

std::int64_t nowMillis();

std::wstring diagnosticsDirectory();
std::wstring installLogPath();
std::wstring diagnosticLogPath();

void writeLogLine(const std::wstring& message);

// The exact bytes of one log line (without writing it); empty when the text is not encodable.
std::string formatLogLine(std::int64_t millis, const std::wstring& message);
