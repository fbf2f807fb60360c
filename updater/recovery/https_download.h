#pragma once
// The one network primitive of online recovery: a synchronous HTTPS GET through WinHTTP, into a
// small in-memory buffer or into a file that takes its final name only once it is complete.
#include <cstdint>
#include <optional>
#include <string>

inline constexpr wchar_t recoveryUserAgent[] = L"Tarnix-Update-Recovery/2.0";
inline constexpr std::uint32_t downloadChunkBytes = 65536;
inline constexpr std::uint64_t manifestSizeLimit = 2097152;
inline constexpr wchar_t partialDownloadSuffix[] = L".download";
// How long one download may take as a whole. The per-call time-outs end a connection that goes
// silent, not one that trickles a few bytes at a time; past this bound the download is given up
// (an installer of a few hundred megabytes takes minutes even on a slow line).
inline constexpr std::uint32_t downloadLimitMinutes = 30;

// url must be https. With a destination the body goes to destination + ".download", which then
// replaces destination; with a buffer (and no destination) the body may hold at most 2 MiB.
// Never retries, and never takes longer than downloadLimitMinutes. On false one failure has been
// recorded.
bool downloadUrl(const std::wstring& url, const std::optional<std::wstring>& destination, std::string* buffer);

// Test-only seam: asked before each write to the partial file and before its flush; a non-zero
// answer makes that call fail with that OS error. The program never installs one.
enum class DownloadFileStep { write, flush };
using DownloadFaultProbe = std::uint32_t (*)(DownloadFileStep step);
void setDownloadFaultProbe(DownloadFaultProbe probe);
