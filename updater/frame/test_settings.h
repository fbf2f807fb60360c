#pragma once
// Settings that only test builds read from the environment, so that process tests can shorten a
// bound or refuse one write instead of waiting minutes for it; a release build reads none of them
// and always gets the release value.
//
// TARNIX_TEST_INSTALLER_LIMIT_MS     the silent installer's bound, in milliseconds
// TARNIX_TEST_DOWNLOAD_LIMIT_MS      the bound of one whole download, in milliseconds
// TARNIX_TEST_EXTRACTOR_LIMIT_MS     the extractor's bound, in milliseconds
// TARNIX_TEST_HELD_FILE_BUDGET_MS    the budget of waits for held files of an apply (and of the
//                                    road back), in milliseconds
// TARNIX_TEST_REFUSE_STATE=<status>  writing pending-update.json with that status fails
// TARNIX_TEST_LAUNCHER_LINGER_MS     a launcher that has handed over stays this long before it
//                                    exits, as a slow exit on a busy machine would
// TARNIX_TEST_HOLD_DURING_RESTORE=<path in app>  once a rollback begins, that file of "app" is
//                                    held open without delete sharing until the process ends, as
//                                    a scanner would hold it
#include <windows.h>

#include <string>

enum class BoundedWait { installer, download, extractor, heldFiles };

// releaseMs, or in a test build the wait's variable when it holds a positive number.
DWORD waitLimitMs(BoundedWait wait, DWORD releaseMs);

// True when a test build is told to refuse writing the state file with this status.
bool stateWriteRefusedForTest(const std::wstring& status);

// How long a test build's launcher lingers after handing over; 0 in a release build.
DWORD launcherLingerMsForTest();

// The file of "app" a test build holds while it rolls back; empty in a release build.
std::wstring fileToHoldDuringRestoreForTest();
