// The racer list in its three modes and the mini-map, on the HUD fixture's game with real cars.

#include "frontend/pages/hud/HudPlayers.h"

#include "frontend/pages/tests/HudFixture.h"
#include "render/Geometry.h"
#include "ui/GameMenu.h"
#include "ui/MenuFile.h"
#include "ui/Panel.h"
#include "ui/TextButton.h"
#include "world/roads/CarNet.h"

#include <cmath>
#include <gtest/gtest.h>
#include <iterator>

namespace {

// Each row is a panel with three buttons. The tests address them by index: in the table, 0 is the
// place, 1 the name and 2 the standing.
constexpr const char* ROW_TEMPLATE =
    "<Menu><kxPanel><kxTextButton/><kxTextButton/><kxTextButton/></kxPanel></Menu>";

// A map picture of a fixed size.
class SizedTexture : public FlatTexture {
public:
    SizedTexture(float w, float h) : w(w), h(h) {}
    float GetWidth() const override { return w; }
    float GetHeight() const override { return h; }
    PixelFormat GetFormat() const override { return PIXEL_A8R8G8B8; }
    float w;
    float h;
};

// Copies the matrix into a vector so that EXPECT_EQ compares it element by element; a plain array
// would be compared by address.
std::vector<float> Elements(const Matrix44& m) {
    return std::vector<float>(std::begin(m.m), std::end(m.m));
}

std::vector<float> Rgba(const kxMenuColor& c) {
    return {c.R, c.G, c.B, c.A};
}

// Transforms a flat point as a row vector with z taken as 0, the translation being in row 3. With
// no rotation or scale and a translation of 600 and 100, the origin lands on (600, 100).
Vec2 Apply(const Matrix44& m, const Vec2& p) {
    return {p.x * m.At(0, 0) + p.y * m.At(1, 0) + m.At(3, 0),
            p.x * m.At(0, 1) + p.y * m.At(1, 1) + m.At(3, 1)};
}

class HudPlayersTest : public HudFixture {
protected:
    // The item classes must be registered before a row template is loaded. The net spans 2000 by
    // 1000 units around the origin, and the map tests scale world positions by its half extents of
    // 1000 and 500.
    void SetUp() override {
        HudFixture::SetUp();
        RunMenuFirstUseHooks();
        folder.Write("Menu/RacePlayers_Template.kxMenu", ROW_TEMPLATE);
        const float bounds[6] = {-1000.0f, -50.0f, -500.0f, 1000.0f, 50.0f, 500.0f};
        net = std::make_unique<kxCarNet>(bounds);
        net->centre = {0.0f, 0.0f, 0.0f};
        net->halfExtent = {1000.0f, 50.0f, 500.0f};
        // The game only borrows the net; the fixture owns it. TearDown therefore clears this
        // pointer before anything is destroyed.
        game->carNets.race = net.get();
    }
    // Rows and their buttons may be bound to cars, so each is bound to 0, meaning no entity, while
    // the items and the game still exist. Items without sub-items give a null list and are
    // skipped.
    void TearDown() override {
        game->carNets.race = nullptr;
        for (kxGameMenuItem* row : list.Children) {
            if (std::vector<kxGameMenuItem*>* subItems = MenuSubItems(row)) {
                for (kxGameMenuItem* sub : *subItems) {
                    BindMenuItemEntity(sub, 0);
                }
            }
            BindMenuItemEntity(row, 0);
        }
        ClearMenuCache();
        HudFixture::TearDown();
    }

    // Racers named "Racer 1" ... in place order; the first is the local car.
    kxFinish* Race(int racers) {
        std::vector<std::uint32_t> ids;
        for (int i = 0; i < racers; ++i) {
            kxCar* car = AddCar(i == 0, {static_cast<float>(i) * 10.0f, 0.0f, 0.0f});
            car->displayName = u"Racer " + FormatW(u"%d", i + 1);
            cars.push_back(car);
            ids.push_back(car->id);
        }
        return AddFinish(ids);
    }
    // The handler gets the list and its child vector and changes that vector in place, so the
    // tests read the result from list.Children.
    void Update(const VarTree& params = {}) {
        kxMenuItemUpdateItems update;
        update.Params = params;
        update.List = &list;
        update.Children = &list.Children;
        Send(players, kxMenuItemUpdateItemsName, update);
    }
    // at() throws on a missing row instead of reading past the end. The cast relies on the
    // template's root being a kxPanel.
    kxPanel& Row(std::size_t i) { return *static_cast<kxPanel*>(list.Children.at(i)); }
    WString SubText(std::size_t row, std::size_t sub) {
        return static_cast<kxTextButton*>(Row(row).Children.at(sub))->Text;
    }

    kxRacePlayers players;
    kxPlayerMap map;
    kxPanel list;
    std::unique_ptr<kxCarNet> net;
    std::vector<kxCar*> cars;
};

TEST_F(HudPlayersTest, RowsFollowTheRacerCountAndTheTableShowsPlaceNameAndStanding) {
    Update();
    EXPECT_TRUE(list.Children.empty()); // no finish: the list stays

    kxFinish* finish = Race(6);
    // Places count from 0, so place 3 is shown as "4". After the swap row 2 must take its data
    // from entry 3, which proves that rows follow places and not entry order.
    finish->entries[2].place = 3; // the third car is fourth, the fourth car third
    finish->entries[3].place = 2;
    finish->entries[3].timeText = u"+1.50";
    finish->entries[3].colour = {1.0f, 0.5f, 0.25f, 1.0f};
    Update();
    ASSERT_EQ(list.Children.size(), 6u);
    kxGameMenuItem* first = list.Children[0];
    // Row 2 at 28 fits a step of 14 per row starting from 0.
    EXPECT_FLOAT_EQ(Row(2).Pos.y, 28.0f);
    EXPECT_EQ(SubText(2, 0), u"3");
    EXPECT_EQ(SubText(2, 1), u"Racer 4");
    EXPECT_EQ(SubText(2, 2), u"+1.50");
    const Colour4 colour = static_cast<kxTextButton*>(Row(2).Children[2])->Color;
    EXPECT_EQ(colour, (Colour4{1.0f, 0.5f, 0.25f, 1.0f}));
    EXPECT_EQ(SubText(3, 1), u"Racer 3");

    // The four entries left hold places 0, 1, 3 and 2, still a complete set, so every row has a
    // racer.
    finish->entries.resize(4);
    Update();
    ASSERT_EQ(list.Children.size(), 4u);
    // The same pointer shows that the surviving rows are reused and not rebuilt, so item pointers
    // and bindings held elsewhere stay valid.
    EXPECT_EQ(list.Children[0], first); // the last rows went, the others stayed

    // The two entries come back default-constructed, without a car, so only the row count and the
    // place text are checked.
    finish->entries.resize(6);
    Update();
    ASSERT_EQ(list.Children.size(), 6u);
    EXPECT_EQ(SubText(5, 0), u"6");

    // A template that gives nothing stops the update: the rows stay as they are.
    finish->entries.resize(8);
    Update(Params({{u"Template", u"Missing.kxMenu"}}));
    EXPECT_EQ(list.Children.size(), 6u);
}

TEST_F(HudPlayersTest, NameTagsFloatOverVisibleCarsAndHideTheWatchedAndUnseenOnes) {
    Race(3);
    // The second car is moved off the line of the others so that its projected point is its own.
    cars[1]->SpawnAt({100.0f, 0.0f, -300.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, {}, 0);
    // The flags are set by hand to give one car of each kind: the first is visible but watched,
    // the second visible, the third unseen.
    for (kxCar* car : cars) {
        car->visibleInMainView = 1;
    }
    cars[2]->visibleInMainView = 0;
    kxEntityCamera& camera = *game->camera;
    camera.target = cars[0]->id;
    // This viewport differs on purpose from the 1024 by 768 expected after the update, so a tag
    // projected with the old size would land in the wrong place.
    camera.SetViewport(0, 0, 640, 480);
    // The qualified call runs the base camera's update directly and bypasses any override in
    // kxEntityCamera.
    camera.kxCamera::Update();

    Update(Params({{u"PlayerText", u"1"}}));
    ASSERT_EQ(list.Children.size(), 3u);
    // Hidden tags are not removed, only moved to x = -1000, so the row count still equals the
    // racer count.
    EXPECT_FLOAT_EQ(Row(0).Pos.x, -1000.0f); // the watched car
    EXPECT_FLOAT_EQ(Row(2).Pos.x, -1000.0f); // failed the last visibility test
    EXPECT_EQ(camera.Viewport.right, 1024);
    EXPECT_EQ(camera.Viewport.bottom, 768);
    // A tag is anchored 20 units above the car's position. The point is projected after the
    // update, because only then does the camera have the viewport the tag was placed with.
    const Vec2 expected = camera.ProjectPoint(Vec3Add(cars[1]->GetPosition(), {0.0f, 20.0f, 0.0f}));
    EXPECT_NEAR(Row(1).Pos.x, expected.x, 1e-3f);
    EXPECT_NEAR(Row(1).Pos.y, expected.y, 1e-3f);
    // In this mode the name is in the first button, and it is filled in for hidden rows too.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(SubText(i, 0), u"Racer " + FormatW(u"%d", static_cast<int>(i) + 1));
    }
}

TEST_F(HudPlayersTest, TheMapPutsTheCamerasTexelOnItsPointAndTheMarkersOnTheirCars) {
    Race(3);
    auto* picture = new SizedTexture(288.0f, 160.0f);
    // The car owns the picture from here on; the raw pointer is kept only to compare with the
    // answer.
    cars[0]->mapTexture.reset(picture);
    Update(Params({{u"PlayerPos", u"1"}}));
    ASSERT_EQ(list.Children.size(), 3u);
    // The markers are different buttons of different rows. The position and colour handlers find
    // the car through the item's binding, not through its index.
    kxGameMenuItem* localMarker = Row(0).Children[0];
    kxGameMenuItem* otherMarker = Row(2).Children[1];
    EXPECT_EQ(BoundMenuItemEntity(&Row(2)), cars[2]->id);
    EXPECT_EQ(BoundMenuItemEntity(otherMarker), cars[2]->id);

    kxMenuImage image;
    Send(map, kxMenuImageName, image);
    EXPECT_EQ(image.Texture, picture);

    // The picture has a border of 16 texels on each side, so the net covers 256 by 128 texels
    // around the picture's centre at (144, 80).
    const float w = 288.0f - 32.0f;
    const float h = 160.0f - 32.0f;
    struct Case {
        Vec3 camera;
        Quat rotation;
        Vec2 cameraTexel; // the camera's point on the picture, held inside it
    };
    // Half the angle goes into the quaternion, so this is a turn of 1.2 radians about the vertical
    // axis.
    const Quat turned{0.0f, std::sin(0.6f), 0.0f, std::cos(0.6f)};
    // Case two: x 500 is half of 1000, so the texel moves 64 right to 208; z -250 is half of -500
    // and moves it 32 down to 112, as z and texel y run opposite ways. Case three lies outside the
    // net and is held at its edge, 144 + 128 = 272.
    for (const Case& c : {Case{{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, {144.0f, 80.0f}},
                          Case{{500.0f, 0.0f, -250.0f}, turned, {144.0f + w / 4.0f, 80.0f + h / 4.0f}},
                          Case{{3000.0f, 0.0f, 0.0f}, turned, {144.0f + w / 2.0f, 80.0f}}}) {
        game->camera->Position = c.camera;
        game->camera->Rotation = c.rotation;
        kxMenuBeginRender begin;
        begin.Params = Params({{u"PosX", u"600"}, {u"PosY", u"100"}});
        Send(map, kxMenuBeginRenderName, begin);
        // This is a reference to the renderer's live matrix and not a copy. It describes the map
        // only until kxMenuEndRender below puts the identity back, so all marker checks come
        // before that.
        const Matrix44& transform = renderer->worldTransform;
        const Vec2 centre = Apply(transform, c.cameraTexel);
        EXPECT_NEAR(centre.x, 600.0f, 1e-2f) << c.camera.x;
        EXPECT_NEAR(centre.y, 100.0f, 1e-2f) << c.camera.x;
        const GameMapRecord& record = game->scriptGame->map;
        EXPECT_TRUE(record.drawn);
        EXPECT_FLOAT_EQ(record.width, w);
        EXPECT_FLOAT_EQ(record.height, h);

        // A marker lies where the map shows its car's texel, also with the camera off the map.
        for (const Vec3& at : {Vec3{0.0f, 0.0f, 0.0f}, Vec3{-400.0f, 0.0f, 300.0f}}) {
            // The car moves after the map has begun to draw, so the marker has to be worked out
            // from the car's present position.
            cars[2]->SpawnAt(at, {0.0f, 0.0f, 0.0f, 1.0f}, {}, 0);
            // The marker's texel is the camera's texel plus the scaled distance between car and
            // camera. With the camera at the origin, a car at x -400 and z 300 gives 144 - 51.2 =
            // 92.8 and 80 - 38.4 = 41.6.
            const Vec2 texel{c.cameraTexel.x + w / 2.0f * (at.x - c.camera.x) / 1000.0f,
                             c.cameraTexel.y - h / 2.0f * (at.z - c.camera.z) / 500.0f};
            kxMenuPos pos;
            pos.Item = otherMarker;
            Send(map, kxMenuPosName, pos);
            const Vec2 shown = Apply(transform, texel);
            EXPECT_NEAR(pos.X, shown.x, 1e-2f) << c.camera.x << " " << at.x;
            EXPECT_NEAR(pos.Y, shown.y, 1e-2f) << c.camera.x << " " << at.x;
        }
        kxMenuEndRender end;
        Send(map, kxMenuEndRenderName, end);
        EXPECT_EQ(Elements(renderer->worldTransform), Elements(MATRIX44_IDENTITY));
    }

    // Markers: the local car's is transparent, the others red; an unbound item keeps its position.
    kxMenuColor colour;
    colour.Item = localMarker;
    Send(map, kxMenuColorName, colour);
    EXPECT_EQ(Rgba(colour), (std::vector<float>{0.0f, 0.0f, 0.0f, 0.0f}));
    colour.Item = otherMarker;
    Send(map, kxMenuColorName, colour);
    EXPECT_EQ(Rgba(colour), (std::vector<float>{1.0f, 0.0f, 0.0f, 1.0f}));
    const Vec2 unbound = Position(map);
    EXPECT_EQ(unbound.x, 7.0f);
    EXPECT_EQ(unbound.y, 9.0f);
}

TEST_F(HudPlayersTest, WithoutTheLocalCarTheMapAndItsTransformStay) {
    Race(2);
    // The cars stay in the scene, but the current player is now one without a car, so the map
    // finds no local car to take its picture from.
    game->scriptGame->currentPlayer = &game->scriptGame->defaultPlayer;
    Matrix44 before = MATRIX44_IDENTITY;
    // The starting matrix is not the identity, so a handler that reset the transform would be
    // noticed as well as one that set the map's.
    before.At(3, 0) = 5.0f;
    renderer->SetTransform(before);
    SizedTexture kept(64.0f, 64.0f);
    kxMenuImage image;
    // The payload arrives with a texture already in it; the handler must leave that pointer alone
    // and not clear it.
    image.Texture = &kept;
    Send(map, kxMenuImageName, image);
    EXPECT_EQ(image.Texture, &kept);
    kxMenuBeginRender begin;
    Send(map, kxMenuBeginRenderName, begin);
    EXPECT_EQ(Elements(renderer->worldTransform), Elements(before));
    EXPECT_FALSE(game->scriptGame->map.drawn);

    // Neither the bound car nor a local car: transparent.
    kxMenuColor colour;
    Send(map, kxMenuColorName, colour);
    EXPECT_EQ(colour.A, 0.0f);
}

} // namespace
