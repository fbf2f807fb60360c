#pragma once
// The programs that make updates possible (Launcher.exe, Updater.exe, 7za.exe) travel in every
// package under resources\update-bootstrap; after an activation they are put in place and the
// new version is recorded in updater.cfg.
#include <string>
#include <vector>

#include "frame/state.h"

// Copies of the bootstrap programs made beside their places (destination + ".next") before the
// first file of "app" changes, so that finalizing needs no room: it only moves them. Copies not
// moved by the end go with it.
struct PreparedBootstrap {
    std::vector<std::wstring> destinations;  // whose ".next" copy this run made whole
    PreparedBootstrap() = default;
    PreparedBootstrap(const PreparedBootstrap&) = delete;
    PreparedBootstrap& operator=(const PreparedBootstrap&) = delete;
    ~PreparedBootstrap();
};

// The bootstrap folder of the payload whose executable is appPath.
std::wstring bootstrapDirectoryOf(const std::wstring& appPath);

// Copies the three programs of bootstrapDirectory beside their places in the install directory.
// Nothing is prepared (and true returned) when one of them is missing: finalizing reports that.
// On false one failure has been recorded (the code finalizing would give) and nothing is left.
bool prepareBootstrapCopies(const UpdateState& state, const std::wstring& bootstrapDirectory,
                            PreparedBootstrap& prepared);

// Stages the bootstrap components of the payload at appPath into installDirectory (the new
// updater as Updater.next.exe, for the launcher to promote; copied beside that name first, so
// only a whole copy ever bears it) and records targetVersion as
// current. Order: launcher, updater, extractor, configuration. On false exactly one failure has
// been recorded; components already placed stay.
// With prepared copies, those are moved into place instead of copied.
bool finalizeActivation(const UpdateState& state, PreparedBootstrap* prepared = nullptr);

// Copies source beside destination as destination + ".next", then moves it over destination.
// On false one failure has been recorded.
bool replaceFileViaNext(const std::wstring& source, const std::wstring& destination);
