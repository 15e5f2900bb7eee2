#pragma once
// What the race HUD functions share: the local player's car, the current race's finish, its entries by
// place and their cars, the selected entry of a result row, and the reading of item parameters. All
// look-ups read the game flow's and the cars' state and change nothing. Main thread.

#include "core/EngineString.h"

#include <cstdint>

class GameMLP;
class MessageHandler;
class VarTree;
class kxCar;
class kxFinish;
class kxGameRoot;
struct RaceResultEntry;

// The game root's game object; null before the first game or without a game.
GameMLP* HudGame();
// The entity that the game mode's current player holds, found in the player's scene, when it is a car;
// null when the player holds no id, is in no scene, the id is not in the scene or the entity is no car.
kxCar* FindLocalVehicle();
// The last finish of FinishList; null when the list is empty.
kxFinish* FindCurrentFinish();

// The index of the entry whose place is `place`, else `place` itself (which may lie outside the list).
std::int32_t EntryIndexAtPlace(const kxFinish& finish, std::int32_t place);
// The entry at that index; null outside the list.
RaceResultEntry* EntryAt(kxFinish& finish, std::int32_t index);
// The local player's entry; null without a finish or without a local entry.
RaceResultEntry* LocalEntry(kxFinish* finish);
// The entry at that place (the entry of that index when no entry holds the place); null when none.
RaceResultEntry* EntryAtPlace(kxFinish& finish, std::int32_t place);
// The entry's entity in the finish's scene; null when it is not there.
MessageHandler* EntryEntity(const kxFinish& finish, const RaceResultEntry& entry);
// The same when the entity is a car; else null.
kxCar* EntryCar(const kxFinish& finish, const RaceResultEntry& entry);

// The entry a result row shows: (local + offset) modulo count with a division that truncates toward
// zero, so the result is negative when local + offset is; -1 for an empty list.
std::int32_t SelectedEntry(std::int32_t local, std::int32_t offset, std::int32_t count);

// An item parameter as an integer or a float; the default when the parameter is not set.
std::int32_t HudIntParam(const VarTree& params, const WString& name, std::int32_t defaultValue);
float HudFloatParam(const VarTree& params, const WString& name, float defaultValue);
// The function's answer to a fresh kxMenuValue (no parameters, value 0.0): 0.0 when it does not answer.
float AskMenuValue(MessageHandler& function);
