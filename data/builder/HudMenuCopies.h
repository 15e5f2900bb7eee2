#pragma once
// The race modes' HUD pages: Menu\HUD\<prefix><page> for every mode prefix (SP_, GR_, QR_, MP_, SR_,
// MP_RM_) and every race page (RacingHUD, Racing_Finish, Racing_End, Replay, Ingame, Racing_Revenge),
// each a copy of the page in Menu of the output folder.

#include <filesystem>

// False when a page is missing or a copy cannot be written.
bool WriteHudMenuCopies(const std::filesystem::path& output);
