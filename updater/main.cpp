#include <windows.h>

#include "frame/entry.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int) {
    return runEntry(commandLine);
}
