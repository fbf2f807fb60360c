/*
 * Supplies wait limits, a linger time, a refused status and a file to hold, which test builds take
 * from environment variables. Release builds compile those reads out and return the caller's
 * limit, zero, false or an empty string.
 */
#include "frame/test_settings.h"

#include <cwchar>

#include "frame/environment.h"

#if TARNIX_CRASH_POINTS
namespace {

// The variable's positive decimal value, else 0.
DWORD testMilliseconds(const wchar_t* variable) {
    const std::wstring text = usableEnvironmentValue(variable);
    // Nine digits at most, so the largest value, 999999999, fits a DWORD; a sign, a space or a
    // unit makes the result 0.
    if (text.empty() || text.size() > 9 || text.find_first_not_of(L"0123456789") != std::wstring::npos) {
        return 0;
    }
    return static_cast<DWORD>(std::wcstoul(text.c_str(), nullptr, 10));
}

}  // namespace
#endif

DWORD waitLimitMs(BoundedWait wait, DWORD releaseMs) {
#if TARNIX_CRASH_POINTS
    const DWORD test = testMilliseconds(wait == BoundedWait::installer   ? L"TARNIX_TEST_INSTALLER_LIMIT_MS"
                                        : wait == BoundedWait::download  ? L"TARNIX_TEST_DOWNLOAD_LIMIT_MS"
                                        : wait == BoundedWait::extractor ? L"TARNIX_TEST_EXTRACTOR_LIMIT_MS"
                                                                         : L"TARNIX_TEST_HELD_FILE_BUDGET_MS");
    // Zero stands for unset or malformed, so a test cannot ask for a wait of 0.
    if (test > 0) {
        return test;
    }
#else
    (void)wait;
#endif
    return releaseMs;
}

DWORD launcherLingerMsForTest() {
#if TARNIX_CRASH_POINTS
    return testMilliseconds(L"TARNIX_TEST_LAUNCHER_LINGER_MS");
#else
    return 0;
#endif
}

bool stateWriteRefusedForTest(const std::wstring& status) {
#if TARNIX_CRASH_POINTS
    const std::wstring refused = usableEnvironmentValue(L"TARNIX_TEST_REFUSE_STATE");
    // The status must match exactly, case included.
    return !refused.empty() && refused == status;
#else
    (void)status;
    return false;
#endif
}

std::wstring fileToHoldDuringRestoreForTest() {
#if TARNIX_CRASH_POINTS
    return usableEnvironmentValue(L"TARNIX_TEST_HOLD_DURING_RESTORE");
#else
    return std::wstring();
#endif
}
