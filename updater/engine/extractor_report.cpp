#include "engine/extractor_report.h"

#include <vector>

#include "frame/failure.h"
#include "frame/file_calls.h"
#include "frame/paths.h"
#include "frame/text.h"

namespace {

constexpr DWORD reportReadLimit = 64 * 1024;

// The system's own text of an error, as osErrorText gives it in parentheses.
std::wstring systemMessageOf(DWORD code) {
    const std::wstring text = osErrorText(code);
    const size_t open = text.find(L" (");
    if (open == std::wstring::npos || text.back() != L')') {
        return std::wstring();
    }
    std::wstring message = text.substr(open + 2, text.size() - open - 3);
    // 7-Zip prints it inside its own line, sometimes without the closing period.
    while (!message.empty() && (message.back() == L'.' || message.back() == L'\u3002')) {
        message.pop_back();
    }
    return message;
}

std::wstring decoded(UINT codePage, const std::string& bytes) {
    if (bytes.empty()) {
        return std::wstring();
    }
    const int length = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring text(length > 0 ? length : 0, L'\0');
    if (length > 0) {
        MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), length);
    }
    return text;
}

}  // namespace

ExtractorReport::~ExtractorReport() {
    file.reset();
    if (!path.empty()) {
        deleteFilePath(path);
    }
}

void openExtractorReport(ExtractorReport& report) {
    std::wstring folder(MAX_PATH + 1, L'\0');
    const DWORD length = GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
    if (length == 0 || length >= folder.size()) {
        return;
    }
    folder.resize(length);
    const std::wstring path = joinPath(folder, L"tarnix-7za-" + std::to_wstring(GetCurrentProcessId()) + L".txt");
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    report.file.reset(CreateFileW(extendedPath(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inheritable, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_TEMPORARY, nullptr));
    if (report.file.valid()) {
        report.path = path;
    }
}

void writeToExtractorReport(const ExtractorReport& report, const std::string& line) {
    DWORD written = 0;
    if (report.file.valid()) {
        WriteFile(report.file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
}

bool extractorReportedDiskFull(const ExtractorReport& report) {
    if (report.path.empty()) {
        return false;
    }
    OwnedFile file(
        openPath(report.path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, 0));
    std::string bytes(reportReadLimit, '\0');
    DWORD read = 0;
    if (!file.valid() || !ReadFile(file.get(), bytes.data(), reportReadLimit, &read, nullptr)) {
        return false;
    }
    bytes.resize(read);
    for (DWORD code : {static_cast<DWORD>(ERROR_DISK_FULL), static_cast<DWORD>(ERROR_HANDLE_DISK_FULL)}) {
        const std::wstring message = systemMessageOf(code);
        if (message.empty()) {
            continue;
        }
        for (UINT codePage : {static_cast<UINT>(CP_UTF8), static_cast<UINT>(CP_OEMCP), static_cast<UINT>(CP_ACP)}) {
            if (decoded(codePage, bytes).find(message) != std::wstring::npos) {
                return true;
            }
        }
    }
    return false;
}
