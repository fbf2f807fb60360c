#include "frame/updater_mode.h"

// Placeholder until the updater-mode driver lands: logs nothing, surfaces nothing.
int runUpdaterMode() {
    return 0;
}
