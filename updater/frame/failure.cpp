#include "frame/failure.h"

#include <windows.h>

#include "frame/log.h"

namespace {

FailureReport lastReport;

constexpr size_t maximumDialogDetail = 1200;

bool isTrailingSpace(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f' || c == 0x00A0 ||
           c == 0x3000;
}

}  // namespace

void recordFailure(const std::wstring& code, const std::wstring& summary, const std::wstring& detail) {
    lastReport = FailureReport{code, summary, detail};
    std::wstring line = L"FAILURE code=" + code + L" summary=" + summary;
    if (!detail.empty()) {
        line += L" detail=" + detail;
    }
    writeLogLine(line);
}

FailureReport lastFailure() {
    return lastReport;
}

std::wstring osErrorText(std::uint32_t code) {
    std::wstring text = L"Win32=" + std::to_wstring(code);
    if (code == 0) {
        return text;
    }
    wchar_t* buffer = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                      FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                  nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring message;
    if (buffer != nullptr) {
        message.assign(buffer, length);
        LocalFree(buffer);
    }
    while (!message.empty() && isTrailingSpace(message.back())) {
        message.pop_back();
    }
    if (!message.empty()) {
        text += L" (" + message + L")";
    }
    return text;
}

std::wstring failureDialogText(const FailureReport& report, const std::wstring& logPath) {
    const std::wstring lineBreak = L"\r\n";
    std::wstring text = L"Tarnix AI 更新修复失败。" + lineBreak + lineBreak;
    if (!report.summary.empty()) {
        text += L"失败原因：" + report.summary + lineBreak;
    } else {
        text += L"失败原因：未能取得具体错误，请查看诊断日志。" + lineBreak;
    }
    if (!report.code.empty()) {
        text += L"错误代码：" + report.code + lineBreak;
    }
    if (!report.detail.empty()) {
        if (report.detail.size() > maximumDialogDetail) {
            text += L"错误详情：" + report.detail.substr(0, maximumDialogDetail) + L"..." + lineBreak;
        } else {
            text += L"错误详情：" + report.detail + lineBreak;
        }
    }
    text += L"诊断日志：" + logPath + lineBreak + lineBreak + L"请截图此窗口并将诊断日志发给技术支持。";
    return text;
}

void showFailureDialog() {
    std::wstring text = failureDialogText(lastReport, diagnosticLogPath());
    MessageBoxW(nullptr, text.c_str(), failureDialogCaption, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}
