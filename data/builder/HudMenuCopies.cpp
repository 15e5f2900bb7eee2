/*
 * Fans the race pages out of the output's Menu folder into Menu\HUD, one copy per mode prefix, so
 * those pages must already be written when it runs.
 */
#include "data/builder/HudMenuCopies.h"

#include <cstdio>
#include <system_error>

namespace {

// The career's modes, then the online page's single race.
const char* const MODE_PREFIXES[] = {"SP_", "GR_", "QR_", "MP_", "SR_"};
const char* const RACE_PAGES[] = {"RacingHUD.kxMenu", "Racing_Finish.kxMenu", "Racing_End.kxMenu",
                                  "Replay.kxMenu", "Ingame.kxMenu"};

} // namespace

bool WriteHudMenuCopies(const std::filesystem::path& output) {
    const std::filesystem::path menus = output / "Menu";
    std::error_code error;
    std::filesystem::create_directories(menus / "HUD", error);
    // A folder that already exists sets no error, so repeated runs get past here.
    if (error) {
        return false;
    }
    for (const char* prefix : MODE_PREFIXES) {
        for (const char* page : RACE_PAGES) {
            // "SP_" and "Replay.kxMenu" give Menu\HUD\SP_Replay.kxMenu; without overwrite_existing
            // a second run would fail on the copies of the first.
            std::filesystem::copy_file(menus / page, menus / "HUD" / (std::string(prefix) + page),
                                       std::filesystem::copy_options::overwrite_existing, error);
            if (error) {
                std::fprintf(stderr, "content-builder: Menu\\HUD\\%s%s: %s\n", prefix, page,
                             error.message().c_str());
                // The first failure ends the run, and copies already made stay on disk.
                return false;
            }
        }
    }
    return true;
}
