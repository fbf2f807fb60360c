#pragma once
// An installation's fixed names, and its well-known paths, all derived from the running
// executable's directory.
#include <optional>
#include <string>

// The fixed names of an installation, written here only.
inline constexpr wchar_t appDirectoryName[] = L"app";  // the application's fixed directory
inline constexpr wchar_t updaterExeName[] = L"Updater.exe";
inline constexpr wchar_t stagedUpdaterExeName[] = L"Updater.next.exe";  // put in place by the launcher
inline constexpr wchar_t launcherExeName[] = L"Launcher.exe";
inline constexpr wchar_t extractorExeName[] = L"7za.exe";
inline constexpr wchar_t configFileName[] = L"updater.cfg";
inline constexpr wchar_t stateFileName[] = L"pending-update.json";
inline constexpr wchar_t stagingDirectoryPrefix[] = L".tarnix-update-staging-";  // + targetVersion
inline constexpr wchar_t rollbackDirectoryName[] = L".tarnix-update-rollback";
inline constexpr wchar_t snapshotMarkerName[] = L"target-version.txt";  // in the rollback directory
// In the rollback directory while a rollback is under way: what a later run needs to finish it.
inline constexpr wchar_t rollbackJournalName[] = L"rollback-in-progress.json";
// What the rollback directory becomes once its rollback is finished: of no use, for any run to remove.
inline constexpr wchar_t finishedRollbackDirectoryName[] = L".tarnix-update-rollback-finished";
inline constexpr wchar_t installRecoveryDirectoryName[] = L".tarnix-update-recovery";  // without LOCALAPPDATA
inline constexpr wchar_t localDataDirectoryName[] = L"tarnix-updater";                 // in LOCALAPPDATA
// Inside a version's application directory: where the package carries the updater's own files.
inline constexpr wchar_t appResourcesDirectoryName[] = L"resources";
inline constexpr wchar_t bootstrapDirectoryName[] = L"update-bootstrap";
inline constexpr wchar_t appArchiveName[] = L"app.asar";  // in the resources directory

struct InstallLayout {
    std::wstring installDirectory;
    std::wstring appDirectory;
    std::wstring configPath;
    std::wstring statePath;
    std::wstring recoveryDirectory;
};

// The layout of this process (computed afresh on every call; cheap).
InstallLayout installLayout();

std::wstring installDirectory();
std::wstring appDirectory();
std::wstring configPath();
std::wstring statePath();
std::wstring recoveryDirectory();

// Test seam: in-process tests point the layout at a throw-away directory instead of the
// test executable's own. nullopt restores the real one. The program never calls this.
void setInstallDirectoryOverride(std::optional<std::wstring> directory);
