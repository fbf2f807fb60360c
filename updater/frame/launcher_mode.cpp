#include "frame/launcher_mode.h"

// Placeholder until the launcher driver lands: logs nothing, surfaces nothing.
int runLauncherMode() {
    return 0;
}
