/*
 * Fills the rows of the race standings, name tags and map markers, and turns the track map with
 * the camera. In marker mode kxRacePlayers ties each row and its sub-items to a car's entity id in
 * a shared table, and kxPlayerMap looks that id up when an item asks for its position or colour.
 * The map's OnBeginRender stores its placement in the game mode's map record and sets the sprite
 * transform, which OnEndRender resets to the identity. Marker positions are computed from that
 * record, so they follow the map that was begun last.
 */
#include "frontend/pages/hud/HudPlayers.h"

#include "cars/Car.h"
#include "core/Format.h"
#include "core/VarTree.h"
#include "core/objects/Payloads.h"
#include "core/objects/Scene.h"
#include "frontend/pages/hud/HudFunctions.h"
#include "frontend/pages/hud/HudLookups.h"
#include "game/GameMLP.h"
#include "game/ScriptGame.h"
#include "game/drivers/EntityCamera.h"
#include "game/race/Finish.h"
#include "render/Geometry.h"
#include "render/SpriteRenderer.h"
#include "ui/MenuFile.h"
#include "ui/Offset.h"
#include "ui/Panel.h"
#include "ui/TextButton.h"
#include "world/roads/CarNet.h"

#include <memory>
#include <unordered_map>

const RegistryName kxRacePlayersName("kxRacePlayers");
const RegistryName kxPlayerMapName("kxPlayerMap");

// Set by the first instance and cleared when that one is destroyed. A later instance does not
// replace it and does not move up when it goes.
kxPlayerMap* PlayerMapFunction = nullptr;

namespace {

// Taken off the texture's full width and height: a 256 texel side leaves 224 for the net, with 16
// free at each end.
constexpr float MAP_BORDER = 32.0f;

// Keyed by the item's address, so a binding has to be erased before its item is deleted; otherwise
// a new item at the same address would inherit the id.
std::unordered_map<const kxGameMenuItem*, std::uint32_t>& BoundEntities() {
    static std::unordered_map<const kxGameMenuItem*, std::uint32_t> bound;
    return bound;
}

// The row and each of its sub-items.
template <typename Visit>
void ForRowAndSubItems(kxGameMenuItem* row, Visit visit) {
    visit(row);
    // Goes one level deep; the children of a sub-item are not visited.
    if (std::vector<kxGameMenuItem*>* subItems = MenuSubItems(row)) {
        for (kxGameMenuItem* sub : *subItems) {
            visit(sub);
        }
    }
}

void SetItemText(kxGameMenuItem* item, const WString& text) {
    // A null item or one that is no text button is passed over, so a template may use another kind
    // of item in that position.
    if (auto* button = dynamic_cast<kxTextButton*>(item)) {
        button->Text = text;
    }
}

// The heading turn of the map: LookRotationWorldUp of the camera's forward axis laid flat.
Matrix44 HeadingTurn(const kxCamera& camera) {
    const Matrix34 view = QuatToMatrix34(QuatConjugate(camera.Rotation));
    // Row 2 is the forward axis. Dropping its y before normalizing leaves the compass direction,
    // so the camera's pitch does not distort the map.
    Vec3 heading{view.At(2, 0), 0.0f, view.At(2, 2)};
    Vec3Normalize(heading);
    Matrix44 turn = MATRIX44_IDENTITY;
    LookRotationWorldUp(heading, turn);
    return turn;
}

// The game of the HUD with its camera and race net; null when one of them is missing.
GameMLP* MapGame() {
    GameMLP* game = HudGame();
    if (game == nullptr || game->camera == nullptr || game->carNets.race == nullptr ||
        game->scriptGame == nullptr) {
        return nullptr;
    }
    return game;
}

} // namespace

void BindMenuItemEntity(const kxGameMenuItem* item, std::uint32_t entityId) {
    if (item == nullptr) {
        return;
    }
    // 0 removes the binding instead of storing it, which lets BoundMenuItemEntity use 0 for an
    // unbound item.
    if (entityId == 0) {
        BoundEntities().erase(item);
    } else {
        BoundEntities()[item] = entityId;
    }
}

std::uint32_t BoundMenuItemEntity(const kxGameMenuItem* item) {
    // Uses find because operator[] would add an entry for each item merely asked about.
    const auto found = BoundEntities().find(item);
    return found != BoundEntities().end() ? found->second : 0;
}

// Returns the item's own child list, not a copy, so changes reach the item. A null item or one of
// another kind gives null.
std::vector<kxGameMenuItem*>* MenuSubItems(kxGameMenuItem* item) {
    if (auto* panel = dynamic_cast<kxPanel*>(item)) {
        return &panel->Children;
    }
    if (auto* group = dynamic_cast<kxOffset*>(item)) {
        return &group->Children;
    }
    return nullptr;
}

// Moves the camera's spot on the texture (tx, ty) to the origin, turns the picture by the heading
// and then shifts it to pos. The camera's spot thus stays at pos while the map turns around it.
bool MapTransform(const Vec3& camera, const Vec3& netCentre, const Vec3& netHalfExtent, const Matrix44& turn,
                  const Vec2& texSize, const Vec2& pos, Matrix44& outTransform) {
    // Both extents are divisors below. The negated comparison refuses NaN as well as zero and
    // negative values.
    if (!(netHalfExtent.x > 0.0f) || !(netHalfExtent.z > 0.0f)) {
        return false;
    }
    const float width = texSize.x - MAP_BORDER;
    const float height = texSize.y - MAP_BORDER;
    // Runs from 0 at the net's low x edge to 1 at its high edge: centre 100, half extent 50 and
    // camera 125 give (125 - 50) / 100 = 0.75. The clamp holds a camera outside the net at the
    // border.
    const float u =
        Clamp((camera.x - (netCentre.x - netHalfExtent.x)) / (2.0f * netHalfExtent.x), 0.0f, 1.0f);
    const float v =
        Clamp((camera.z - (netCentre.z - netHalfExtent.z)) / (2.0f * netHalfExtent.z), 0.0f, 1.0f);
    // For a 256 wide texture and u = 0.75 this is 168 - 112 + 128 = 184.
    const float tx = width * u - width / 2.0f + texSize.x / 2.0f;
    // Texture y runs against world z, hence the minus: for height 256, v = 0.75 gives -(168 - 112)
    // + 128 = 72.
    const float ty = -(height * v - height / 2.0f) + texSize.y / 2.0f;

    Matrix44 m = MATRIX44_IDENTITY;
    // The map lies in the ground plane, so its 2D rotation comes from the x and z terms of the
    // turn. Negating all four adds a half turn.
    m.At(0, 0) = -turn.At(0, 0);
    m.At(0, 1) = -turn.At(0, 2);
    m.At(1, 0) = -turn.At(2, 0);
    m.At(1, 1) = -turn.At(2, 2);
    m.At(3, 0) = pos.x;
    m.At(3, 1) = pos.y;
    Matrix::PreTranslate(m, {-tx, -ty, 0.0f});
    outTransform = m;
    return true;
}

// ---- kxRacePlayers ----

void kxRacePlayers::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    kxFinish* finish = FindCurrentFinish();
    if (finish == nullptr || payload.Children == nullptr) {
        return;
    }
    std::vector<kxGameMenuItem*>& children = *payload.Children;
    const std::size_t racers = finish->entries.size();
    while (children.size() > racers) {
        kxGameMenuItem* last = children.back();
        // The bindings go while the row and its sub-items still exist, since their addresses are
        // the table's keys.
        ForRowAndSubItems(last, [](kxGameMenuItem* item) { BindMenuItemEntity(item, 0); });
        children.pop_back();
        delete last;
    }
    const VarEntry& templateEntry = payload.Params.Get(u"Template");
    const WString templateName = templateEntry.isSet ? templateEntry.value : u"RacePlayers_Template.kxMenu";
    while (children.size() < racers) {
        kxGameMenuItem* root = LoadMenu(templateName, false, VarTree());
        // Taking the row out of the menu store passes its ownership here and then to the child
        // list, whose surplus rows are deleted above.
        std::unique_ptr<kxGameMenuItem> row = root != nullptr ? TakeFromMenuStore(root) : nullptr;
        // Ends the whole update: the loop below indexes children up to racers and needs a row for
        // each.
        if (row == nullptr) {
            return;
        }
        children.push_back(row.release());
    }

    const bool markers = HudIntParam(payload.Params, u"PlayerPos", 0) != 0;
    // Markers win when both parameters are set; with neither, the row is a line of the standings.
    const bool nameTags = !markers && HudIntParam(payload.Params, u"PlayerText", 0) != 0;
    GameMLP* game = HudGame();
    kxEntityCamera* camera = game != nullptr ? game->camera : nullptr;
    for (std::size_t i = 0; i < racers; ++i) {
        const auto place = static_cast<std::int32_t>(i);
        RaceResultEntry* entry = EntryAtPlace(*finish, place);
        kxGameMenuItem* row = children[i];
        if (entry == nullptr || row == nullptr) {
            continue;
        }
        // The loop counts places from 0, while the finish's getters take an index: if entry 3
        // holds place 0, the first row shows entry 3.
        const std::int32_t index = EntryIndexAtPlace(*finish, place);
        if (markers) {
            kxCar* car = EntryCar(*finish, *entry);
            // A car that is not in the scene binds 0, which erases the row's earlier tie.
            const std::uint32_t id = car != nullptr ? entry->id : 0;
            ForRowAndSubItems(row, [id](kxGameMenuItem* item) { BindMenuItemEntity(item, id); });
            continue;
        }
        std::vector<kxGameMenuItem*>* subItems = MenuSubItems(row);
        if (!nameTags) {
            // A standings row needs at least three sub-items, in the order place, name, time; a
            // shorter one is left as it is.
            if (subItems == nullptr || subItems->size() < 3) {
                continue;
            }
            if (auto* button = dynamic_cast<kxButton*>(row)) {
                button->Pos.y = RACE_PLAYERS_ROW_HEIGHT * static_cast<float>(i);
            }
            SetItemText((*subItems)[0], FormatW(u"%d", place + 1));
            SetItemText((*subItems)[1], finish->GetResultName(index));
            SetItemText((*subItems)[2], finish->GetResultTimeText(index));
            if (auto* standing = dynamic_cast<kxButton*>((*subItems)[2])) {
                const Vec4 colour = finish->GetResultColour(index);
                standing->Color = {colour.x, colour.y, colour.z, colour.w};
            }
            continue;
        }
        kxCar* car = EntryCar(*finish, *entry);
        if (car == nullptr) {
            continue;
        }
        kxOrientation placement;
        car->HandleMessage(kxOrientationName.id, &placement, sizeof(placement), 0);
        if (auto* button = dynamic_cast<kxButton*>(row)) {
            // A tag without a place on screen is moved aside instead of removed, because the
            // number of rows has to match the entries. The car that the camera follows gets no
            // visible tag either.
            if (car->visibleInMainView == 0 || camera == nullptr || camera->target == entry->id) {
                button->Pos.x = NAME_TAG_HIDDEN_X;
            } else {
                // The HUD's virtual screen; the main view sets its own viewport again at its update.
                camera->Viewport = {0, 0, NAME_TAG_SCREEN_WIDTH, NAME_TAG_SCREEN_HEIGHT};
                const Vec2 screen =
                    camera->ProjectPoint(Vec3Add(placement.position, {0.0f, NAME_TAG_HEIGHT, 0.0f}));
                button->Pos = screen;
            }
        }
        if (subItems != nullptr && !subItems->empty()) {
            SetItemText((*subItems)[0], finish->GetResultName(index));
        }
    }
}

// ---- kxPlayerMap ----

kxPlayerMap::kxPlayerMap() {
    if (PlayerMapFunction == nullptr) {
        PlayerMapFunction = this;
    }
}

kxPlayerMap::~kxPlayerMap() {
    if (PlayerMapFunction == this) {
        PlayerMapFunction = nullptr;
    }
}

// Goes from the item's bound id to the car in the finish's scene, and from the car's position to a
// spot on the map. If a link is missing or the projection fails, X and Y stay as they came.
void kxPlayerMap::OnPos(kxMenuPos& payload) {
    const std::uint32_t id = BoundMenuItemEntity(payload.Item);
    kxFinish* finish = FindCurrentFinish();
    GameMLP* game = MapGame();
    if (id == 0 || finish == nullptr || finish->owner == nullptr || game == nullptr) {
        return;
    }
    MessageHandler* entity = finish->owner->Find(id);
    if (entity == nullptr || !entity->IsA(kxCarName.id)) {
        return;
    }
    auto* car = dynamic_cast<kxCar*>(entity);
    Vec2 spot;
    if (car != nullptr &&
        ProjectToMap(game->scriptGame->map, *game->carNets.race, *game->camera, car->GetPosition(), spot)) {
        payload.X = spot.x;
        payload.Y = spot.y;
    }
}

void kxPlayerMap::OnColor(kxMenuColor& payload) {
    kxCar* local = FindLocalVehicle();
    const std::uint32_t id = BoundMenuItemEntity(payload.Item);
    kxFinish* finish = FindCurrentFinish();
    MessageHandler* bound =
        id != 0 && finish != nullptr && finish->owner != nullptr ? finish->owner->Find(id) : nullptr;
    // An unbound item has a null entity, so it matches when there is no local car either. A match
    // gives alpha 0, which hides the local car's own marker; other items become opaque red.
    const bool isLocal = bound == static_cast<MessageHandler*>(local);
    payload.R = isLocal ? 0.0f : 1.0f;
    payload.G = 0.0f;
    payload.B = 0.0f;
    payload.A = isLocal ? 0.0f : 1.0f;
}

void kxPlayerMap::OnImage(kxMenuImage& payload) {
    kxCar* car = FindLocalVehicle();
    if (car != nullptr && car->mapTexture != nullptr) {
        // Lends the texture; the car's mapTexture keeps the ownership.
        payload.Texture = car->mapTexture.get();
    }
}

void kxPlayerMap::OnBeginRender(kxMenuBeginRender& payload) {
    kxMenuImage ask;
    // Asks for the same texture that the image request yields, so the transform is built for the
    // size of the picture drawn.
    OnImage(ask);
    GameMLP* game = MapGame();
    if (ask.Texture == nullptr || game == nullptr) {
        return;
    }
    const Vec2 texSize{ask.Texture->GetWidth(), ask.Texture->GetHeight()};
    const Vec2 pos{HudFloatParam(payload.Params, u"PosX", 0.0f),
                   HudFloatParam(payload.Params, u"PosY", 0.0f)};
    const kxCarNet& net = *game->carNets.race;
    Matrix44 transform;
    // On failure neither the map record nor the sprite transform is touched.
    if (!MapTransform(game->camera->Position, net.centre, net.halfExtent, HeadingTurn(*game->camera), texSize,
                      pos, transform)) {
        return;
    }
    PosX = pos.x;
    PosY = pos.y;
    MapWidth = texSize.x - MAP_BORDER;
    MapHeight = texSize.y - MAP_BORDER;
    // OnPos projects cars through this record, so markers placed before this point use the
    // previous values.
    game->scriptGame->map = GameMapRecord{PosX, PosY, MapWidth, MapHeight, true};
    if (TheSpriteRenderer != nullptr) {
        TheSpriteRenderer->SetTransform(transform);
    }
}

void kxPlayerMap::OnEndRender(kxMenuEndRender&) {
    if (TheSpriteRenderer != nullptr) {
        // The sprite renderer is shared; without the reset, later sprites would be turned and
        // shifted with the map.
        TheSpriteRenderer->SetTransform(MATRIX44_IDENTITY);
    }
}

const HudFunctionMaker MakePlayerMap = MakeMenuFunction<kxPlayerMap>;
const HudFunctionMaker MakeRacePlayers = MakeMenuFunction<kxRacePlayers>;
