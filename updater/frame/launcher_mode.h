#pragma once
// Launcher-mode driver; returns the exit code 0 or 1.
int runLauncherMode();
