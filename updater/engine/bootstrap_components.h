#pragma once
// The programs that make updates possible (Launcher.exe, Updater.exe, 7za.exe) travel in every
// package under resources\update-bootstrap; after an activation they are put in place and the
// new version is recorded in updater.cfg.
#include <string>

#include "frame/state.h"

// Stages the bootstrap components of the payload at appPath into installDirectory (the new
// updater as Updater.next.exe, for the launcher to promote; copied beside that name first, so
// only a whole copy ever bears it) and records targetVersion as
// current. Order: launcher, updater, extractor, configuration. On false exactly one failure has
// been recorded; components already placed stay.
bool finalizeActivation(const UpdateState& state);

// Copies source beside destination as destination + ".next", then moves it over destination.
// On false one failure has been recorded.
bool replaceFileViaNext(const std::wstring& source, const std::wstring& destination);
