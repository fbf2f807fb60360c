#include "recovery/https_download.h"

#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <vector>

#include "frame/crash_point.h"
#include "frame/failure.h"
#include "frame/file_calls.h"
#include "frame/handle.h"
#include "frame/test_settings.h"

namespace {

constexpr int resolveTimeoutMs = 15000;
constexpr int connectTimeoutMs = 15000;
constexpr int sendTimeoutMs = 30000;
constexpr int receiveTimeoutMs = 30000;

DownloadFaultProbe faultProbe = nullptr;

// The bound of one whole download: every blocking call is given at most the time that is left.
struct DownloadClock {
    static constexpr DWORD boundToleranceMs = 1000;
    DWORD limitMs = 0;
    ULONGLONG startedAt = 0;

    DWORD remainingMs() const {
        const ULONGLONG spent = GetTickCount64() - startedAt;
        return spent >= limitMs ? 0 : static_cast<DWORD>(limitMs - spent);
    }
    // A call failed because the time the bound left it ran out (a time-out that fires just as
    // the bound passes may leave a clock tick).
    bool ranOut(DWORD error) const {
        const DWORD left = remainingMs();
        return left == 0 || (error == ERROR_WINHTTP_TIMEOUT && left <= boundToleranceMs);
    }
    // Shortens the handle's time-outs to what is left; false when nothing is left.
    bool fitTimeouts(HINTERNET handle) const {
        const DWORD left = remainingMs();
        if (left == 0) {
            return false;
        }
        auto within = [left](int timeoutMs) { return static_cast<int>(std::min<DWORD>(timeoutMs, left)); };
        WinHttpSetTimeouts(handle, within(resolveTimeoutMs), within(connectTimeoutMs), within(sendTimeoutMs),
                           within(receiveTimeoutMs));
        return true;
    }
};

struct InternetHandle {
    HINTERNET value = nullptr;
    explicit InternetHandle(HINTERNET handle) : value(handle) {}
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    ~InternetHandle() {
        if (value != nullptr) {
            DWORD lastError = GetLastError();
            WinHttpCloseHandle(value);
            SetLastError(lastError);
        }
    }
};

struct CrackedUrl {
    bool https = false;
    std::wstring host;
    std::wstring object;  // path and query
    INTERNET_PORT port = INTERNET_DEFAULT_HTTPS_PORT;
};

bool crackUrl(const std::wstring& url, CrackedUrl& cracked) {
    URL_COMPONENTS components{};
    components.dwStructSize = sizeof components;
    components.dwHostNameLength = static_cast<DWORD>(-1);
    components.dwUrlPathLength = static_cast<DWORD>(-1);
    components.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &components)) {
        recordFailure(failures::recoveryUrl, L"url=" + url + L"; " + osErrorText(GetLastError()));
        return false;
    }
    cracked.https = components.nScheme == INTERNET_SCHEME_HTTPS;
    cracked.host.assign(components.lpszHostName ? components.lpszHostName : L"", components.dwHostNameLength);
    cracked.object.assign(components.lpszUrlPath ? components.lpszUrlPath : L"", components.dwUrlPathLength);
    cracked.object.append(components.lpszExtraInfo ? components.lpszExtraInfo : L"", components.dwExtraInfoLength);
    cracked.port = components.nPort;
    return true;
}

// Where the body goes: the partial file (later writes skipped once one failed) and the buffer.
struct BodySink {
    HANDLE file = INVALID_HANDLE_VALUE;
    bool writeFailed = false;
    std::string* buffer = nullptr;
    bool limited = false;
};

void writeChunk(BodySink& sink, const std::vector<char>& chunk, DWORD size) {
    if (sink.file == INVALID_HANDLE_VALUE || sink.writeFailed) {
        return;
    }
    DWORD written = 0;
    std::uint32_t fault = faultProbe ? faultProbe(DownloadFileStep::write) : 0;
    if (fault != 0 || !WriteFile(sink.file, chunk.data(), size, &written, nullptr) || written != size) {
        // An incomplete file is still committed and then fails the checksum, so no installer
        // with a hole in it is ever used.
        sink.writeFailed = true;
    }
}

bool recordTimeout(const std::wstring& url, const DownloadClock& clock, std::uint64_t received) {
    recordFailure(failures::recoveryDownloadTimeout, L"url=" + url + L"; limitMs=" + std::to_wstring(clock.limitMs) +
                                                         L"; receivedBytes=" + std::to_wstring(received));
    return false;
}

// Steps from the session to the end of the body; every handle opened here is closed on return.
bool transfer(const std::wstring& url, const CrackedUrl& cracked, BodySink& sink,
              const std::optional<std::wstring>& partialPath, OwnedFile& partialFile, const DownloadClock& clock) {
    InternetHandle session(WinHttpOpen(recoveryUserAgent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, 0));
    if (session.value == nullptr) {
        recordFailure(failures::recoveryHttpSession, osErrorText(GetLastError()));
        return false;
    }
    WinHttpSetTimeouts(session.value, resolveTimeoutMs, connectTimeoutMs, sendTimeoutMs, receiveTimeoutMs);
    std::uint64_t received = 0;

    InternetHandle connection(WinHttpConnect(session.value, cracked.host.c_str(), cracked.port, 0));
    if (connection.value == nullptr) {
        recordFailure(failures::recoveryConnect, L"host=" + cracked.host + L"; " + osErrorText(GetLastError()));
        return false;
    }

    InternetHandle request(WinHttpOpenRequest(connection.value, L"GET", cracked.object.c_str(), nullptr,
                                              WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
    if (request.value == nullptr) {
        recordFailure(failures::recoveryRequestCreate, L"url=" + url + L"; " + osErrorText(GetLastError()));
        return false;
    }

    if (!clock.fitTimeouts(request.value)) {
        return recordTimeout(url, clock, received);
    }
    if (!WinHttpSendRequest(request.value, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.value, nullptr)) {
        if (clock.ranOut(GetLastError())) {
            return recordTimeout(url, clock, received);
        }
        recordFailure(failures::recoveryRequest, L"url=" + url + L"; " + osErrorText(GetLastError()));
        return false;
    }

    DWORD status = 0;
    DWORD statusSize = sizeof status;
    if (!WinHttpQueryHeaders(request.value, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusSize, WINHTTP_NO_HEADER_INDEX)) {
        recordFailure(failures::recoveryStatus, L"url=" + url + L"; " + osErrorText(GetLastError()));
        return false;
    }
    if (status < 200 || status > 299) {
        recordFailure(failures::recoveryHttpStatus, L"url=" + url + L"; HTTP status=" + std::to_wstring(status));
        return false;
    }

    if (partialPath) {
        crashPoint(L"write", *partialPath);
        partialFile = OwnedFile(openPath(*partialPath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL));
        if (!partialFile.valid()) {
            recordFailure(failures::recoveryFileCreate, L"path=" + *partialPath);
            return false;
        }
        sink.file = partialFile.get();
    }
    if (sink.buffer != nullptr) {
        sink.buffer->clear();
    }

    for (;;) {
        // A server that keeps sending a little at a time never lets a read time out.
        if (!clock.fitTimeouts(request.value)) {
            return recordTimeout(url, clock, received);
        }
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request.value, &available)) {
            if (clock.ranOut(GetLastError())) {
                return recordTimeout(url, clock, received);
            }
            recordFailure(failures::recoveryReadAvailable, L"url=" + url + L"; " + osErrorText(GetLastError()));
            return false;
        }
        if (available == 0) {
            break;
        }
        DWORD wanted = available < downloadChunkBytes ? available : downloadChunkBytes;
        std::vector<char> chunk(wanted, '\0');
        DWORD read = 0;
        if (!WinHttpReadData(request.value, chunk.data(), wanted, &read)) {
            if (clock.ranOut(GetLastError())) {
                return recordTimeout(url, clock, received);
            }
            recordFailure(failures::recoveryReadData, L"url=" + url + L"; " + osErrorText(GetLastError()));
            return false;
        }
        if (read == 0) {
            break;
        }
        received += read;
        writeChunk(sink, chunk, read);
        if (sink.buffer != nullptr) {
            sink.buffer->append(chunk.data(), read);
            if (sink.limited && sink.buffer->size() > manifestSizeLimit) {
                recordFailure(failures::recoveryManifestSize, L"url=" + url);
                return false;
            }
        }
    }

    if (partialFile.valid() && !sink.writeFailed) {
        std::uint32_t fault = faultProbe ? faultProbe(DownloadFileStep::flush) : 0;
        if (fault != 0 || !FlushFileBuffers(partialFile.get())) {
            // A file that may not be on disk is as bad as a failed commit, and the user must
            // not be shown an older, unrelated failure instead.
            DWORD error = fault != 0 ? fault : GetLastError();
            recordFailure(failures::recoveryFileCommit, L"path=" + *partialPath + L"; " + osErrorText(error));
            return false;
        }
    }
    return true;
}

}  // namespace

void setDownloadFaultProbe(DownloadFaultProbe probe) {
    faultProbe = probe;
}

bool downloadUrl(const std::wstring& url, const std::optional<std::wstring>& destination, std::string* buffer) {
    CrackedUrl cracked;
    if (!crackUrl(url, cracked)) {
        return false;
    }
    if (!cracked.https) {
        recordFailure(failures::recoveryUrl, L"url=" + url);
        return false;
    }

    std::optional<std::wstring> partialPath;
    if (destination) {
        partialPath = *destination + partialDownloadSuffix;
    }
    BodySink sink;
    sink.buffer = buffer;
    sink.limited = !destination.has_value();
    DownloadClock clock;
    clock.limitMs = waitLimitMs(BoundedWait::download, downloadLimitMinutes * 60 * 1000);
    clock.startedAt = GetTickCount64();

    bool transferred = false;
    {
        OwnedFile partialFile;
        transferred = transfer(url, cracked, sink, partialPath, partialFile, clock);
    }

    if (!destination) {
        return transferred;
    }
    if (!transferred) {
        crashPoint(L"remove", *partialPath);
        deleteFilePath(*partialPath);
        return false;
    }
    crashPoint(L"move", *destination);
    if (!movePath(*partialPath, *destination, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        recordFailure(failures::recoveryFileCommit, L"path=" + *destination + L"; " + osErrorText(GetLastError()));
        return false;
    }
    return true;
}
