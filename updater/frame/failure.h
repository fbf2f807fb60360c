#pragma once
// Failure reports: one process-wide slot with the last report, a FAILURE log line per report,
// and the error box that shows the slot.
#include <cstdint>
#include <string>

#include "frame/failure_codes.h"

struct FailureReport {
    std::wstring code;
    std::wstring summary;
    std::wstring detail;
};

void recordFailure(const std::wstring& code, const std::wstring& summary, const std::wstring& detail);
// The same for an entry of the table (frame/failure_codes.h).
inline void recordFailure(const FailureCode& failure, const std::wstring& detail) {
    recordFailure(failure.code, failure.summary, detail);
}
FailureReport lastFailure();

// "Win32=<unsigned code>" plus " (<system message>)" when the system has one.
std::wstring osErrorText(std::uint32_t code);

inline constexpr wchar_t failureDialogCaption[] = L"Tarnix AI";

// The box text for a report, CR LF line breaks, detail cut at 1,200 code units.
std::wstring failureDialogText(const FailureReport& report, const std::wstring& logPath);

// Shows the box for lastFailure() with diagnosticLogPath(); returns when it is dismissed.
void showFailureDialog();
