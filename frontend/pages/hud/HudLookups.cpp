/*
 * Finds what the race HUD functions draw from by walking down from the current game root or from
 * the finish list on each call. Nothing is cached, so a pointer obtained here reflects the state
 * at that call. The look-ups test each link on the way and pass null on, which lets a caller check
 * just the final result. Entities are reached by id through a scene's Find, and cars are also
 * checked for their class.
 */
#include "frontend/pages/hud/HudLookups.h"

#include "cars/Car.h"
#include "core/VarTree.h"
#include "core/objects/Scene.h"
#include "game/GameMLP.h"
#include "game/GameRoot.h"
#include "game/ScriptGame.h"
#include "game/drivers/Player.h"
#include "game/race/Finish.h"
#include "ui/MenuMessages.h"

GameMLP* HudGame() {
    kxGameRoot* root = CurrentGameRoot();
    return root != nullptr ? root->game.get() : nullptr;
}

kxCar* FindLocalVehicle() {
    GameMLP* game = HudGame();
    if (game == nullptr || game->scriptGame == nullptr) {
        return nullptr;
    }
    kxPlayer* player = game->scriptGame->CurrentPlayer();
    // An id of 0 counts as holding nothing, so the scene is not asked for it.
    if (player == nullptr || player->current == 0 || player->owner == nullptr) {
        return nullptr;
    }
    MessageHandler* entity = player->owner->Find(player->current);
    if (entity == nullptr || !entity->IsA(kxCarName.id)) {
        return nullptr;
    }
    return dynamic_cast<kxCar*>(entity);
}

kxFinish* FindCurrentFinish() {
    return FinishList().empty() ? nullptr : FinishList().back();
}

std::int32_t EntryIndexAtPlace(const kxFinish& finish, std::int32_t place) {
    return finish.FindResultByPlace(place);
}

RaceResultEntry* EntryAt(kxFinish& finish, std::int32_t index) {
    // With 4 entries, 0 to 3 pass, while -1 and 4 give null. The not-found answers of the finish
    // can therefore be passed in unchecked.
    if (index < 0 || static_cast<std::size_t>(index) >= finish.entries.size()) {
        return nullptr;
    }
    // Points into the finish's own list, so a change to that list can leave the pointer dangling.
    return &finish.entries[static_cast<std::size_t>(index)];
}

RaceResultEntry* LocalEntry(kxFinish* finish) {
    return finish != nullptr ? EntryAt(*finish, finish->FindLocalResult()) : nullptr;
}

RaceResultEntry* EntryAtPlace(kxFinish& finish, std::int32_t place) {
    return EntryAt(finish, EntryIndexAtPlace(finish, place));
}

MessageHandler* EntryEntity(const kxFinish& finish, const RaceResultEntry& entry) {
    return finish.owner != nullptr ? finish.owner->Find(entry.id) : nullptr;
}

kxCar* EntryCar(const kxFinish& finish, const RaceResultEntry& entry) {
    MessageHandler* entity = EntryEntity(finish, entry);
    if (entity == nullptr || !entity->IsA(kxCarName.id)) {
        return nullptr;
    }
    return dynamic_cast<kxCar*>(entity);
}

std::int32_t SelectedEntry(std::int32_t local, std::int32_t offset, std::int32_t count) {
    if (count <= 0) {
        return -1;
    }
    // C++ division truncates toward zero, so a negative sum keeps a negative remainder.
    const std::int64_t sum = static_cast<std::int64_t>(local) + offset;
    // With count 4, local 3 and offset 2 give 5 % 4 = 1, while local 0 and offset -1 give -1,
    // which EntryAt turns into null. The 64-bit sum keeps two large 32-bit values from
    // overflowing.
    return static_cast<std::int32_t>(sum % count);
}

std::int32_t HudIntParam(const VarTree& params, const WString& name, std::int32_t defaultValue) {
    const VarEntry& entry = params.Get(name);
    // The default covers just an unset parameter; a set one goes through ToInt whatever its text
    // is.
    return entry.isSet ? ToInt(entry.value) : defaultValue;
}

float HudFloatParam(const VarTree& params, const WString& name, float defaultValue) {
    return params.Get(name).GetFloat(defaultValue);
}

float AskMenuValue(MessageHandler& function) {
    kxMenuValue ask;
    function.HandleMessage(kxMenuValueName.id, &ask, sizeof(ask), 0);
    return ask.Value;
}
