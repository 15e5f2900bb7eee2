#include "frontend/pages/hud/HudFunctions.h"

std::unique_ptr<MessageHandler> MakePlayerMirror() {
    return nullptr;
}
