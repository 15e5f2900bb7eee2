/*
 * Drives a HUD link by messages and reads the results from a recording device, the menu function
 * registry and the link's own fields. Firing gives the link its sources and shows it, a render
 * message for the right pass makes it draw, and a reset hides it again. The display kind decides
 * the path: text from the senders, icons on the map, a turning arrow, or a named menu function
 * that draws nothing itself. The tests share global state such as the sprite renderer, the font
 * table and Engine.video, which the fixture sets up and takes down around each test. The last test
 * reads records of two versions.
 */
#include "triggers/HUDLink.h"

#include "core/Engine.h"
#include "core/objects/SerialWriter.h"
#include "core/tests/FolderFixture.h"
#include "render/Camera.h"
#include "render/ClipStack.h"
#include "render/Font.h"
#include "render/Model.h"
#include "render/RenderPassContext.h"
#include "render/ShaderVarSet.h"
#include "render/tests/SpriteDevice.h"
#include "triggers/LogicTriggers.h"
#include "triggers/TriggersSubsystem.h"
#include "triggers/tests/DemoData.h"
#include "triggers/tests/DumpBytes.h"
#include "triggers/tests/FakeEntities.h"
#include "triggers/tests/FakeTriggerGame.h"
#include "triggers/tests/Recorder.h"
#include "triggers/tests/SixPixelFont.h"
#include "ui/FontTable.h"
#include "ui/MenuFuncRegistry.h"
#include "ui/MenuMessages.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

namespace {

// The link draws through a sprite renderer on a recording device of 640 x 480.
class HUDLinkTest : public FolderFixture {
protected:
    HUDLinkTest() : device(640, 480) {}
    // The renderer needs the device, and the font needs a page texture made by it, so the steps
    // run in that order before a link can draw.
    void SetUp() override {
        FolderFixture::SetUp();
        RegisterTriggersSubsystem();
        renderer = std::make_unique<SpriteRenderer>(&device);
        device.scope = renderer.get();
        TheSpriteRenderer = renderer.get();
        Engine.video = &device;
        page.reset(device.CreateTexture(SquareTexture(64)));
        font.page = page.get();
        TheFontTable()[u"BigFontHUD"].font = &font;
        // The address of a plain int stands for the shader; the map test compares it with the
        // shader recorded for each draw.
        game.mapShader = reinterpret_cast<ShaderInstance*>(&mapTag);
        ReceivedLog().clear();
    }
    // The scene goes first, while the renderer, font table and video device are still in place for
    // its objects. The global pointers are then cleared before the renderer and the page they lead
    // to are destroyed, and both of those go before the device, which is a member and outlives
    // this call.
    void TearDown() override {
        game.scene.reset();
        TheFontTable().erase(u"BigFontHUD");
        Engine.video = nullptr;
        TheSpriteRenderer = nullptr;
        ClipStack.clear();
        // A static member would otherwise carry its value over into the next test's renderer.
        SpriteRenderer::alphaShader = nullptr;
        renderer.reset();
        page.reset();
        FolderFixture::TearDown();
    }
    static void Fire(MessageHandler& trigger, std::uint32_t value) {
        trigger.HandleMessage(kxTriggerMessageName.id, &value, sizeof value, 0);
    }
    // The message goes straight to the link and not through the scene, so what the device records
    // comes from this link.
    static void Render(kxHUDLink& link, std::int32_t pass) {
        RenderPassContext context = RenderPassContext::ForPass(nullptr, pass);
        link.HandleMessage(kxRenderName.id, &context, sizeof context, 0);
    }
    kxHUDLink& Link(std::uint32_t kind) {
        auto& link = game.Make<kxHUDLink>();
        link.DisplayKind = kind;
        return link;
    }
    // A sender for the text kinds: its count is the text the link shows, so 42 gives two glyphs.
    kxCountTrigger& Counter(std::int32_t count) {
        auto& counter = game.Make<kxCountTrigger>();
        counter.Count = count;
        return counter;
    }
    // A spawner of cars with these hit points, at x = 100 * (i + 1).
    FakeSpawner& Cars(const std::vector<float>& hitPoints) {
        FakeSpawner& spawner = game.Make<FakeSpawner>();
        for (std::size_t i = 0; i < hitPoints.size(); ++i) {
            // Every car has z = 50, which the map test relies on for its icon height of 300 + 50 /
            // 10 = 305.
            FakeCar& car = MakeCar(game, Vec3{100.0f * static_cast<float>(i + 1), 0.0f, 50.0f});
            car.hitPoints = hitPoints[i];
            spawner.entities.push_back(car.id);
        }
        return spawner;
    }

    fake::SpriteDevice device;
    std::unique_ptr<SpriteRenderer> renderer;
    std::unique_ptr<Texture> page;
    SixPixelFont font;
    int mapTag = 0;
    FakeTriggerGame game;
};

TEST_F(HUDLinkTest, SpaceKindsDrawEachSendersTextRightAlignedAtTheirHeights) {
    kxCountTrigger& counter = Counter(42);
    // The glyph corners drawn in the overlay pass, sorted.
    auto corners = [&](kxHUDLink& link) {
        // Draws pile up in the device, so they are dropped first and the result covers this one
        // render.
        device.draws.clear();
        Render(link, kxHUDLink::PASS_OVERLAY);
        std::vector<std::pair<float, float>> found;
        for (const fake::DrawCall& call : device.draws) {
            EXPECT_EQ(call.vertices[0].r, 1.0f);
            found.emplace_back(DrawCorner(call).x, DrawCorner(call).y);
        }
        std::sort(found.begin(), found.end());
        return found;
    };
    for (std::uint32_t kind : {0u, 1u}) {
        kxHUDLink& link = Link(kind);
        EXPECT_TRUE(corners(link).empty()); // not shown yet
        link.targets = {game.Make<Recorder>("t").id};
        // The fired value is the sender's id, which the link adds to its sources and later asks
        // for its text.
        Fire(link, counter.id);
        const auto once = corners(link);
        ASSERT_FALSE(once.empty());
        // "42" is 12 wide: x = -(12 + 10) from the right edge of 800 virtual pixels.
        EXPECT_FLOAT_EQ(once.front().first, 800.0f - 22.0f) << kind;
        // The second glyph starts one glyph width of 6 further right, at 784.
        EXPECT_FLOAT_EQ(once.back().first, 800.0f - 22.0f + 6.0f) << kind;
        for (const auto& corner : once) {
            // The two kinds differ in height alone: 10 for kind 0 and 60 for kind 1.
            EXPECT_FLOAT_EQ(corner.second, kind == 0 ? 10.0f : 60.0f) << kind;
        }
        // The sender twice: its text twice, at the same place.
        Fire(link, counter.id);
        EXPECT_EQ(link.Sources, (std::vector<std::uint32_t>{counter.id, counter.id}));
        // The corners come back sorted, so the expected list is doubled and sorted too before the
        // two are compared.
        auto twice = once;
        twice.insert(twice.end(), once.begin(), once.end());
        std::sort(twice.begin(), twice.end());
        EXPECT_EQ(corners(link), twice);
        device.draws.clear();
        // Still shown with two sources, but in another pass it must draw nothing.
        Render(link, 30);
        EXPECT_TRUE(device.draws.empty());
        // The targets get the link's own id, not the counter's that fired it.
        EXPECT_EQ(ReceivedLog().back(), (Received{"t", "fire", link.id}));
        // A reset hides it and keeps the sources.
        link.HandleMessage(kxTriggerResetName.id, nullptr, 0, 0);
        EXPECT_TRUE(corners(link).empty());
        EXPECT_EQ(link.Sources.size(), 2u);
    }
}

TEST_F(HUDLinkTest, MapIconsOnlyForEntitiesWithHitPoints) {
    // The cars stand at x = 100, 200 and 300. The middle one has no hit points, so icons are due
    // at 410 and 430 and none at 420.
    FakeSpawner& cars = Cars({100.0f, 0.0f, 50.0f});
    kxHUDLink& link = Link(kxHUDLink::KIND_MAP);
    link.Links = {cars.id, 9999};
    link.Color = {0.5f, 1.0f, 1.0f, 1.0f};
    Fire(link, 3);
    // With links set, the sources are exactly those links: the fired value 3 is not added, and the
    // id 9999 stays in the list although it yields no icon.
    EXPECT_EQ(link.Sources, link.Links);
    Render(link, kxHUDLink::PASS_OVERLAY);
    ASSERT_EQ(device.draws.size(), 2u);
    // The fake map: (400 + x / 10, 300 + z / 10), an 18-unit icon around it.
    const float xs[] = {410.0f, 430.0f};
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(device.draws[i].shader, game.mapShader);
        const Vec2 corner = DrawCorner(device.draws[i]);
        // The corner is half an icon from the centre: 410 - 9 = 401 across and 305 - 9 = 296 down.
        EXPECT_FLOAT_EQ(corner.x, xs[i] - 9.0f);
        EXPECT_FLOAT_EQ(corner.y, 305.0f - 9.0f);
        EXPECT_FLOAT_EQ(device.draws[i].vertices[0].r, 0.5f);
    }
    // Weapon and custom kinds draw nothing themselves.
    for (std::uint32_t kind : {3u, 5u}) {
        device.draws.clear();
        // The kind is changed on the link already shown, so an empty result is due to the kind and
        // not to a hidden link.
        link.DisplayKind = kind;
        Render(link, kxHUDLink::PASS_OVERLAY);
        Render(link, kxHUDLink::PASS_ARROW);
        EXPECT_TRUE(device.draws.empty());
    }
}

TEST_F(HUDLinkTest, TheArrowTurnsToTheNearestLiveEntityWithinTheSearch) {
    kxCamera camera;
    camera.Position = Vec3{0.0f, 0.0f, 0.0f};
    camera.SetViewport(0, 0, 640, 480);
    ShaderVarSet variables;
    game.camera = &camera;
    game.renderVariables = &variables;
    kxHUDLink& link = Link(kxHUDLink::KIND_ARROW);
    // The demo's arrow model is not there: the link draws with the stand-in it gets.
    link.HandleMessage(kxTriggerPreCacheName.id, nullptr, 1, 0);
    ASSERT_NE(link.arrow, nullptr);
    // Two entities that must not count: this car is near but has no hit points, and the next one
    // is alive but 40000 units away.
    FakeSpawner& dead = Cars({0.0f});
    FakeSpawner& far = game.Make<FakeSpawner>();
    FakeCar& distant = MakeCar(game, Vec3{40000.0f, 0.0f, 0.0f});
    far.entities = {distant.id};
    link.Links = {dead.id, far.id};
    Fire(link, 0);
    Render(link, kxHUDLink::PASS_OVERLAY);
    Render(link, kxHUDLink::PASS_ARROW);
    // The depth clear belongs to drawing the arrow, so no clear means that no arrow was drawn in
    // either pass.
    EXPECT_TRUE(device.clears.empty()); // nothing alive nearer than the search
    FakeSpawner& near = Cars({30.0f, 80.0f});
    link.Links.push_back(near.id);
    // The links have grown, and firing again brings the new one into the sources.
    Fire(link, 0);
    // Live targets are chosen by hit points and not by distance: the far car counts along with the
    // two near ones, and the dead one is left out.
    EXPECT_EQ(link.LiveTargets().size(), 3u);
    Render(link, kxHUDLink::PASS_ARROW);
    ASSERT_EQ(device.clears.size(), 1u);
    EXPECT_EQ(device.clears[0].flags, CLEAR_DEPTH);
}

// Notes each draw's world matrix and pass, and the "ViewProj" the draw sees.
class RecordingArrow : public Model {
public:
    explicit RecordingArrow(ShaderVarSet& scope) : Model(u"Models\\Recorded.KXM"), variables(scope) {}
    void Draw(const Matrix44& world, std::uint32_t pass, std::uint32_t) override {
        Matrix44 seen;
        // The matrix is copied during the draw. The link puts the game's value back afterwards, so
        // a pointer kept until the checks would show the wrong one.
        if (const ShaderVariable* v = variables.FindVariable(ShaderVarSet::GetVariableId(u"ViewProj"))) {
            std::memcpy(&seen, v->Value(), sizeof seen);
        }
        draws.push_back({world, pass, seen});
    }
    struct DrawRecord {
        Matrix44 world;
        std::uint32_t pass;
        Matrix44 viewProjection;
    };
    std::vector<DrawRecord> draws;
    // Has to be the same set as game.renderVariables; in another set the link's change of the
    // matrix would not be seen.
    ShaderVarSet& variables;
};

TEST_F(HUDLinkTest, ThePreCacheLoadsTheDemoArrowIntoTheGamesVariables) {
    DemoData data;
    ShaderVarSet variables;
    game.renderVariables = &variables;
    kxHUDLink& link = Link(kxHUDLink::KIND_ARROW);
    // Loaded without a device: the sprite device keeps no mesh buffers.
    Engine.video = nullptr;
    link.HandleMessage(kxTriggerPreCacheName.id, nullptr, 1, 0);
    // The device comes back before the second link is pre-cached, so that link's missing arrow is
    // due to its kind and not to a missing device.
    Engine.video = &device;
    ASSERT_NE(link.arrow, nullptr);
    EXPECT_GT(link.arrow->nodes.count, 0u);
    EXPECT_EQ(link.arrow->parent, &variables);
    // Other kinds load nothing.
    kxHUDLink& map = Link(kxHUDLink::KIND_MAP);
    map.HandleMessage(kxTriggerPreCacheName.id, nullptr, 1, 0);
    EXPECT_EQ(map.arrow, nullptr);
}

TEST_F(HUDLinkTest, TheArrowDrawsItsPassesInFrontOfItsOwnCameraTurnedToTheTarget) {
    kxCamera camera;
    camera.SetViewport(0, 0, 640, 480);
    camera.SetFov(1.2f);
    ShaderVarSet variables;
    const std::uint32_t viewProjId = variables.AddVariable(u"ViewProj", 3, false, true);
    // A matrix with 2 on its diagonal is easy to tell from the arrow camera's; finding m[0] = 2
    // again at the end shows that the link restored it.
    const Matrix44 sentinel{{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1}};
    variables.SetMatrix(viewProjId, &sentinel);
    game.camera = &camera;
    game.renderVariables = &variables;
    kxHUDLink& link = Link(kxHUDLink::KIND_ARROW);
    auto* arrow = new RecordingArrow(variables);
    // Takes the place of the model the pre-cache would load, so no pre-cache message is sent in
    // this test.
    link.arrow = arrow;
    // The third axis points away from the target and stays level. A target straight along -z gives
    // (0, 0, 1), and one at (100, 30, 0) gives (-1, 0, 0), its height of 30 ignored.
    const struct {
        Vec3 target;
        Vec3 thirdAxis;
    } cases[] = {{{0.0f, 0.0f, -100.0f}, {0.0f, 0.0f, 1.0f}}, {{100.0f, 30.0f, 0.0f}, {-1.0f, 0.0f, 0.0f}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target.x);
        FakeSpawner& spawner = game.Make<FakeSpawner>();
        spawner.entities = {MakeCar(game, c.target).id};
        // Replaces the list, so the car of the previous round is no longer a candidate when the
        // link looks for the nearest.
        link.Links = {spawner.id};
        arrow->draws.clear();
        Fire(link, 0);
        Render(link, kxHUDLink::PASS_ARROW);
        // One render message draws the model 29 times, with passes 0 to 28 in rising order.
        ASSERT_EQ(arrow->draws.size(), 29u);
        for (std::uint32_t pass = 0; pass < 29; ++pass) {
            EXPECT_EQ(arrow->draws[pass].pass, pass);
        }
        const Matrix44& world = arrow->draws[0].world;
        // The last row is the arrow's place, (0, 800, -3000). It is the same for both targets:
        // only the rotation follows them.
        EXPECT_NEAR(world.m[12], 0.0f, 1e-3f);
        EXPECT_NEAR(world.m[13], 800.0f, 1e-3f);
        EXPECT_NEAR(world.m[14], -3000.0f, 1e-3f);
        EXPECT_NEAR(world.m[8], c.thirdAxis.x, 1e-4f);
        EXPECT_NEAR(world.m[9], c.thirdAxis.y, 1e-4f);
        EXPECT_NEAR(world.m[10], c.thirdAxis.z, 1e-4f);
        // Its own camera's view-projection while it draws, the game's again afterwards.
        kxCamera own;
        // Rebuilds the camera the arrow should be seen through: its own near and far planes, but
        // the viewport and the field of view of the game's camera.
        own.SetNear(0.01f);
        own.SetFar(5000.0f);
        own.SetViewport(0, 0, 640, 480);
        own.SetFov(1.2f);
        own.Update();
        // The shader variable holds the product transposed, so the expected matrix is turned the
        // same way.
        const Matrix44 expected = Matrix44Transpose(Matrix44Multiply(own.View, own.Projection));
        for (int i = 0; i < 16; ++i) {
            // Checked on the last pass, which shows that the matrix was still in place after the
            // 28 draws before it.
            EXPECT_NEAR(arrow->draws[28].viewProjection.m[i], expected.m[i], 1e-5f) << i;
        }
        const auto* after = static_cast<const Matrix44*>(variables.FindVariable(viewProjId)->Value());
        EXPECT_EQ(after->m[0], 2.0f);
    }
    // Only in the arrow's pass.
    arrow->draws.clear();
    Render(link, kxHUDLink::PASS_OVERLAY);
    Render(link, 0);
    EXPECT_TRUE(arrow->draws.empty());
}

TEST_F(HUDLinkTest, TheCustomKindAnswersUnderItsNameOnlyAfterFiring) {
    kxCountTrigger& counter = Counter(7);
    kxHUDLink& link = Link(kxHUDLink::KIND_CUSTOM);
    link.Name = u"MissionCounter";
    link.Color = {0.25f, 0.5f, 0.75f, 1.0f};
    link.Links = {counter.id};
    EXPECT_EQ(LookupMenuFunc(u"MissionCounter"), nullptr);
    Fire(link, 0);
    ASSERT_EQ(LookupMenuFunc(u"MissionCounter"), &link);
    // The registry entry is under the link's Name; its class name finds nothing.
    EXPECT_EQ(LookupMenuFunc(u"kxHUDLink"), nullptr);

    kxMenuText text;
    text.Text = u"Count: %s %d";
    link.HandleMessage(kxMenuTextName.id, &text, sizeof text, 0);
    // The %s takes the counter's text, 7, while the %d is replaced by nothing. The space between
    // them stays, so the result ends in a blank.
    EXPECT_EQ(text.Text, u"Count: 7 ");
    kxMenuColor color;
    link.HandleMessage(kxMenuColorName.id, &color, sizeof color, 0);
    EXPECT_EQ((Colour4{color.R, color.G, color.B, color.A}), link.Color);
    kxMenuImage image;
    link.HandleMessage(kxMenuImageName.id, &image, sizeof image, 0);
    // The link has no image name set, so the query comes back without a texture.
    EXPECT_EQ(image.Texture, nullptr);

    link.HandleMessage(kxTriggerResetName.id, nullptr, 0, 0);
    EXPECT_EQ(LookupMenuFunc(u"MissionCounter"), nullptr);
}

TEST_F(HUDLinkTest, AResetOrDestroyedLinkTakesOutOnlyTheMenuFunctionItRegistered) {
    // A page function holds the name first; a link of that name registers nothing over it.
    Recorder page("page");
    RegisterMenuFuncAs(&page, u"Shared");
    kxHUDLink& late = Link(kxHUDLink::KIND_CUSTOM);
    late.Name = u"Shared";
    Fire(late, 0);
    ASSERT_EQ(LookupMenuFunc(u"Shared"), &page);
    late.HandleMessage(kxTriggerResetName.id, nullptr, 0, 0);
    EXPECT_EQ(LookupMenuFunc(u"Shared"), &page);
    // The late link never got the name, so its going must leave the page's entry alone, just as
    // its reset did.
    late.Release();
    EXPECT_EQ(LookupMenuFunc(u"Shared"), &page);
    // The page is a local of this test, so its entry has to be out of the registry before the
    // function returns.
    UnregisterMenuFuncByName(u"Shared");

    // Two links of one name: the one registered keeps the name until it goes itself.
    kxHUDLink& first = Link(kxHUDLink::KIND_CUSTOM);
    kxHUDLink& second = Link(kxHUDLink::KIND_CUSTOM);
    first.Name = second.Name = u"Twice";
    Fire(first, 0);
    // The second firing finds the name taken and does not replace the first link.
    Fire(second, 0);
    ASSERT_EQ(LookupMenuFunc(u"Twice"), &first);
    second.HandleMessage(kxTriggerResetName.id, nullptr, 0, 0);
    second.Release();
    EXPECT_EQ(LookupMenuFunc(u"Twice"), &first);
    first.Release();
    EXPECT_EQ(LookupMenuFunc(u"Twice"), nullptr);
}

TEST_F(HUDLinkTest, Version57CarriesTheName) {
    for (std::uint32_t version : {56u, 57u}) {
        DumpBytes dump;
        dump.Header(version, 1).Object(1, kxHUDLinkName.id).Str("Icon.KXT");
        // The fields follow in the reader's order: image, four colour floats, display kind, text
        // format.
        dump.F32(0.5f).F32(0.25f).F32(1.0f).F32(0.75f).U32(4).U32(2);
        // From version 57 the name stands between the text format and the link count. A reader
        // that got the version wrong would take one for the other and lose its place.
        if (version >= 57) {
            dump.Str("Arrow");
        }
        dump.U32(1).Empty(2).Base(0);
        folder.Write("Hud.kxScript", dump.bytes);
        TestScene scene;
        bool failed = true;
        std::vector<std::uint32_t> roots = ReadDump(u"Hud.kxScript", scene, nullptr, &failed);
        EXPECT_FALSE(failed);
        ASSERT_EQ(roots.size(), 1u);
        auto* link = dynamic_cast<kxHUDLink*>(scene.Find(roots[0]));
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->Image, u"Icon.KXT");
        EXPECT_EQ(link->Color, (Colour4{0.5f, 0.25f, 1.0f, 0.75f}));
        EXPECT_EQ(link->DisplayKind, 4u);
        EXPECT_EQ(link->TextFormat, 2u);
        EXPECT_EQ(link->Name, version >= 57 ? u"Arrow" : u"");
        // The record has one empty link, which is kept as id 0 and not dropped. The sources start
        // as a copy of the links, yet the link is not shown until it is fired.
        EXPECT_EQ(link->Links, (std::vector<std::uint32_t>{0}));
        EXPECT_EQ(link->Sources, link->Links);
        EXPECT_EQ(link->Shown, 0);
        EXPECT_EQ(link->header.rect[3], 4);
    }
}

} // namespace
