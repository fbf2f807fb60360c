#pragma once
// Room on the install volume for the small files the road writes once the first file of "app"
// has changed: the rollback journal and the new text of updater.cfg and pending-update.json.
// It is taken as one file before that first change and given back right before those writes,
// so a disk that fills up meanwhile cannot leave "app" changed with no room to finish or to go
// back.
#include <cstdint>
#include <string>

// Each of those files is small, but every write takes at least one block of the volume and the
// log goes on growing beside them.
inline constexpr std::uint64_t roadRoomBytes = 256 * 1024;
inline constexpr wchar_t roadRoomName[] = L".tarnix-update-room";

struct RoadRoom {
    std::wstring path;  // the file holding the room; empty when none is held
    RoadRoom() = default;
    RoadRoom(const RoadRoom&) = delete;
    RoadRoom& operator=(const RoadRoom&) = delete;
    ~RoadRoom() { giveBack(); }
    void giveBack();
};

// Takes the room in installDirectory. False with one failure recorded (E_DISK_SPACE, the OS error
// and the volume's free room in the detail); nothing is held then.
bool takeRoadRoom(const std::wstring& installDirectory, RoadRoom& room);

// Removes room a run cut short left behind.
void removeLeftoverRoadRoom(const std::wstring& installDirectory);
