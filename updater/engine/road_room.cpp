#include "engine/road_room.h"

#include <windows.h>

#include <vector>

#include "frame/crash_point.h"
#include "frame/disk_space.h"
#include "frame/failure.h"
#include "frame/file_calls.h"
#include "frame/paths.h"

namespace {

// Written, not only sized: a file extended without data is sparse on many volumes and holds no room.
DWORD writeRoom(const std::wstring& path) {
    crashPoint(L"write", path);
    OwnedFile file(openPath(path, GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_WRITE_THROUGH));
    if (!file.valid()) {
        return GetLastError();
    }
    DWORD error = diskFullPoint(L"write", path, std::wstring(), roadRoomBytes);
    const std::vector<char> zeros(roadRoomBytes, 0);
    DWORD written = 0;
    if (error == 0 && (!WriteFile(file.get(), zeros.data(), static_cast<DWORD>(zeros.size()), &written, nullptr) ||
                       written != zeros.size())) {
        error = GetLastError() != 0 ? GetLastError() : ERROR_WRITE_FAULT;
    }
    if (error == 0 && !FlushFileBuffers(file.get())) {
        error = GetLastError();
    }
    file = OwnedFile();
    if (error != 0) {
        deleteFilePath(path);
    }
    return error;
}

}  // namespace

void RoadRoom::giveBack() {
    if (path.empty()) {
        return;
    }
    crashPoint(L"remove", path);
    if (deleteFilePath(path)) {
        roomGivenBack(roadRoomBytes);
    }
    path.clear();
}

bool takeRoadRoom(const std::wstring& installDirectory, RoadRoom& room) {
    const std::wstring path = joinPath(installDirectory, roadRoomName);
    if (DWORD error = writeRoom(path)) {
        recordFailure(failures::diskSpace, L"directory=" + installDirectory + L"; " +
                                               writeErrorText(error, installDirectory, roadRoomBytes));
        return false;
    }
    room.path = path;
    return true;
}

void removeLeftoverRoadRoom(const std::wstring& installDirectory) {
    deleteFilePath(joinPath(installDirectory, roadRoomName));
}
