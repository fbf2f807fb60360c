#pragma once
// What 7za.exe writes to its standard error, kept in a temporary file outside the installation,
// so that a failed extraction can tell a full disk (which passes) from a damaged package.
#include <windows.h>

#include <string>

#include "frame/handle.h"

struct ExtractorReport {
    std::wstring path;
    UniqueHandle file;  // inheritable, for the extractor's standard error; invalid when none was made
    ExtractorReport() = default;
    ExtractorReport(const ExtractorReport&) = delete;
    ExtractorReport& operator=(const ExtractorReport&) = delete;
    ~ExtractorReport();
};

// A fresh report file in the user's temporary folder; without one the extractor writes to the
// null device and nothing is told.
void openExtractorReport(ExtractorReport& report);

// Appends a line to the report as the extractor would (test builds that make an extraction find
// the disk full).
void writeToExtractorReport(const ExtractorReport& report, const std::string& line);

// The extractor said the disk was full: its report holds the system's text for ERROR_DISK_FULL or
// ERROR_HANDLE_DISK_FULL (in any of the code pages a console program may write).
bool extractorReportedDiskFull(const ExtractorReport& report);
