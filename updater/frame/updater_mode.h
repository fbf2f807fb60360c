#pragma once
// Updater-mode driver; returns the exit code 0 or 1.
int runUpdaterMode();
