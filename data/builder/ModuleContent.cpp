/*
 * Makes two demo assets by handing fixed settings to the shared test clip writer and cube-room
 * maker, each reporting success as a bool.
 */
#include "data/builder/ModuleContent.h"

#include "platform/dshow/tests/ClipFile.h"
#include "render/tests/CubeRoomModel.h"

#include <system_error>

bool WriteIntroFilm(const std::filesystem::path& output) {
    std::error_code failed;
    std::filesystem::create_directories(output / "Movies", failed);
    dshow::testing::ClipSpec spec;
    spec.width = 1280;
    spec.height = 720;
    spec.framesPerSecond = 25;
    spec.seconds = 3.0;
    spec.container = "mp4";
    spec.videoEncoder = "mpeg4";
    spec.videoBitRate = 4000000;
    spec.audioEncoder = "aac";
    // A folder that already exists leaves the error clear; a real failure skips the encoding.
    return !failed && dshow::testing::WriteClip((output / "Movies" / "Intro.mp4").string(), spec);
}

bool WriteCubeRoom() {
    return MakeCubeRoom(u"Models\\CubeRoom.KXM", u"kxCubeRoom.KXS", 100.0f).Save();
}
