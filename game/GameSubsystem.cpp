#include "game/GameSubsystem.h"

#include "core/CoreServices.h"
#include "core/objects/CreatableClasses.h"
#include "game/GameRoot.h"
#include "game/HUD.h"
#include "game/race/Checkpoint.h"
#include "game/race/Finish.h"
#include "game/race/Replay.h"
#include "game/race/RushPlayer.h"
#include "game/race/RushStart.h"
#include "world/WorldHooks.h"

namespace {

// CREATEHUD: a menu on the current HUD.
class GameHudService : public HudService {
public:
    void PushHud(const WString& menuName) override { kxHUD::Push(menuName); }
};

} // namespace

void RegisterGameSubsystem() {
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    RegisterGameFlowService();
    static GameHudService hudService;
    RegisterHudService(&hudService);
    WorldInitSlots()[INIT_HUD] = [](GameWorld&) -> std::vector<MessageHandler*> { return {new kxHUD()}; };
    RegisterReplaySubsystem();
    RegisterCreatableClass("kxCheckpoint", []() -> MessageHandler* { return new kxCheckpoint(); });
    RegisterCreatableClass("kxFinish", []() -> MessageHandler* { return new kxFinish(); });
    RegisterCreatableClass("kxRushCreatePlayer",
                           []() -> MessageHandler* { return new kxRushCreatePlayer(); });
    RegisterCreatableClass("kxRushEndGame", []() -> MessageHandler* { return new kxRushEndGame(); });
    RegisterCreatableClass("kxRushStart", []() -> MessageHandler* { return new kxRushStart(); });
}
