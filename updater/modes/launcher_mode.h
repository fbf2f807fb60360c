#pragma once
// Launcher mode: keeps the application one click away whatever state the installation is in.
// It starts the installed application, or hands over to Updater.exe --apply when an update is
// pending or nothing runnable is installed.
#include "frame/state.h"

// The launcher's driver; returns the exit code 0 or 1.
int runLauncherMode();

// Moves a staged Updater.next.exe over Updater.exe unless an updater is running.
void promoteStagedUpdater();

// Starts the newest runnable local version, recording it as current when updater.cfg names
// another; with cleanupOldVersions, old version directories are then removed.
bool startInstalledVersion(bool cleanupOldVersions);

// Starts Updater.exe --apply, first recreating Updater.exe from Launcher.exe when it is
// missing (copied beside it and moved over it, so no partial copy ever bears the name). On false
// one failure has been recorded.
bool startUpdaterForApply();
