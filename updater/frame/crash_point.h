#pragma once
// Crash points of test builds: the process ends itself abruptly, without any clean-up, right
// before its k-th disk-changing operation, so tests can prove that every interruption of the
// road leaves a state the next run recovers from. Release builds compile all of it away.
//
// TARNIX_TEST_CRASH_AT   k: how many operations remain until the cut (1 = the next one). Each
//                        counted operation lowers it, in this process and in the environment
//                        that programs started afterwards inherit, so one count runs through a
//                        launcher and the updater it starts.
// TARNIX_TEST_CRASH_RECORD  file that receives "<operation>\t<path>\t<program>\n" for the cut.
// TARNIX_TEST_CRASH_TRACE  file to which every counted operation is appended as such a line,
//                        with or without a cut: the road's operations in order.
// TARNIX_TEST_CRASH_TORN  1: the cut lands inside the operation instead of before it, as a
//                        crash in the middle of it would: a cut copy leaves the first half of
//                        the source at its destination, a cut write an empty file ("torn" is
//                        added to the recorded operation). Other operations are atomic.
//
// Disk-full points, the same way: the volume fills up at the k-th write of the road (a copy, a
// text write, an extraction) and stays full for the rest of the run, in the programs started
// afterwards too; only room the road took earlier and gave back (roomGivenBack) can still be
// written, block by block.
// TARNIX_TEST_DISK_FULL_AT      k: writes left until the volume is full (1 = the next one);
//                               "full": it is full already.
// TARNIX_TEST_DISK_FULL_RECORD  file that receives the write that found the volume full.
// TARNIX_TEST_DISK_FULL_TRACE   file to which every counted write is appended: the road's writes.
#include <cstdint>
#include <string>

#if TARNIX_CRASH_POINTS

inline constexpr unsigned crashPointExitCode = 0xC7A5;

// path is what the operation changes; source is what a copy reads.
void crashPoint(const wchar_t* operation, const std::wstring& path, const std::wstring& source = std::wstring());

// Operations inside the scope do not count (the log's own appends are not part of the road).
// 0, or ERROR_DISK_FULL for a write of bytes (0: the size of source) that finds no room. A
// copy that fails so leaves the first half of source at path, as a copy on a full disk may.
unsigned long diskFullPoint(const wchar_t* operation, const std::wstring& path,
                            const std::wstring& source = std::wstring(), std::uint64_t bytes = 0);
// Room the road had taken is free again: later writes of this process may fill it.
void roomGivenBack(std::uint64_t bytes);

struct CrashPointPause {
    CrashPointPause();
    ~CrashPointPause();
    CrashPointPause(const CrashPointPause&) = delete;
    CrashPointPause& operator=(const CrashPointPause&) = delete;
};

#else

inline void crashPoint(const wchar_t*, const std::wstring&, const std::wstring& = std::wstring()) {}
inline unsigned long diskFullPoint(const wchar_t*, const std::wstring&, const std::wstring& = std::wstring(),
                                   std::uint64_t = 0) {
    return 0;
}
inline void roomGivenBack(std::uint64_t) {}

struct CrashPointPause {};

#endif
