#pragma once
// The race HUD's racer list and mini-map. kxRacePlayers fills a list with one template row per racer,
// as a standings table, as name tags over the cars or as markers bound to the cars; kxPlayerMap turns
// and scrolls the local car's map picture under the game camera, writes the game's map record at each
// begin-render and places the markers with the game's map projection. Main thread.

#include "core/Math.h"
#include "frontend/pages/MenuFunction.h"
#include "ui/MenuMessages.h"

#include <cstdint>
#include <vector>

class kxGameMenuItem;

extern const RegistryName kxRacePlayersName;
extern const RegistryName kxPlayerMapName;

// The row height in table mode, the hidden name tag's x, the name tags' virtual screen and their height
// above the car.
constexpr float RACE_PLAYERS_ROW_HEIGHT = 14.0f;
constexpr float NAME_TAG_HIDDEN_X = -1000.0f;
constexpr std::int32_t NAME_TAG_SCREEN_WIDTH = 1024;
constexpr std::int32_t NAME_TAG_SCREEN_HEIGHT = 768;
constexpr float NAME_TAG_HEIGHT = 20.0f;

// The entity a marker row (and each of its sub-items) stands for, by scene id; 0: none. Rows are bound
// and unbound by kxRacePlayers; the id is looked up again whenever it is used.
void BindMenuItemEntity(const kxGameMenuItem* item, std::uint32_t entityId);
std::uint32_t BoundMenuItemEntity(const kxGameMenuItem* item);

// The sub-items of a container item (panel or offset group); null for other items.
std::vector<kxGameMenuItem*>* MenuSubItems(kxGameMenuItem* item);

class kxRacePlayers : public MenuFunction<kxRacePlayers, MessageHandler, kxRacePlayersName> {
public:
    // One child per entry of the current finish from "Template", then marker, table or name-tag mode
    // ("PlayerPos", "PlayerText"). Without a finish, or when the template gives no item, the list keeps
    // what it has.
    virtual void OnUpdateItems(kxMenuItemUpdateItems& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuItemUpdateItemsName, &kxRacePlayers::OnUpdateItems>>;
};

class kxPlayerMap : public MenuFunction<kxPlayerMap, MessageHandler, kxPlayerMapName> {
public:
    kxPlayerMap();
    ~kxPlayerMap() override;
    kxPlayerMap(const kxPlayerMap&) = delete;
    kxPlayerMap& operator=(const kxPlayerMap&) = delete;

    // The marker's map point of the item's bound car; unchanged without one, or without a drawn map.
    virtual void OnPos(kxMenuPos& payload);
    // Transparent for the local car's marker (also when neither exists), else red.
    virtual void OnColor(kxMenuColor& payload);
    // The local car's map picture; unchanged without one.
    virtual void OnImage(kxMenuImage& payload);
    // The sprite transform that puts the camera's map point on (PosX, PosY), turned with the camera's
    // heading; the game's map record. Unchanged without a local car, its picture, the camera or a net
    // with extent.
    virtual void OnBeginRender(kxMenuBeginRender& payload);
    // The identity sprite transform.
    virtual void OnEndRender(kxMenuEndRender& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuPosName, &kxPlayerMap::OnPos>,
                            MenuSlot<kxMenuColorName, &kxPlayerMap::OnColor>,
                            MenuSlot<kxMenuImageName, &kxPlayerMap::OnImage>,
                            MenuSlot<kxMenuBeginRenderName, &kxPlayerMap::OnBeginRender>,
                            MenuSlot<kxMenuEndRenderName, &kxPlayerMap::OnEndRender>>;

    // As of the last begin-render.
    float PosX = 0.0f;
    float PosY = 0.0f;
    float MapWidth = 0.0f;
    float MapHeight = 0.0f;
};

// The first kxPlayerMap made while it lives; null before LOADRACINGHUDFUNCTIONS.
extern kxPlayerMap* PlayerMapFunction;

// The map's sprite transform for a camera at (x, z) on a net (centre, half extents) and a heading turn
// (LookRotationWorldUp of the camera's flattened forward axis): the map picture of texSize, less 32 each
// way, turned about the camera's texel, which lands on pos. False when the net has no extent in x or z.
bool MapTransform(const Vec3& camera, const Vec3& netCentre, const Vec3& netHalfExtent, const Matrix44& turn,
                  const Vec2& texSize, const Vec2& pos, Matrix44& outTransform);
