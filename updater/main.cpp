#include <windows.h>

#include "modes/entry.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int) {
    return runEntry(commandLine);
}
