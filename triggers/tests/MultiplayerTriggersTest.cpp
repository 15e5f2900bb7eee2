/*
 * Checks how the multiplayer score table is drawn and how multiplayer triggers are stored in
 * script files. The drawing test hangs a recording sprite device, a test font and a faked key into
 * the engine's globals, sends the table a render message and compares where the glyphs landed. The
 * record tests go through a file: hand-built bytes or the output of SerialWriter are read into a
 * second scene, and the objects found there are compared with what went in.
 */
#include "triggers/MultiplayerTriggers.h"

#include "core/Engine.h"
#include "core/objects/SerialWriter.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/NullInput.h"
#include "render/ClipStack.h"
#include "render/Font.h"
#include "render/RenderPassContext.h"
#include "render/tests/SpriteDevice.h"
#include "triggers/LogicTriggers.h"
#include "triggers/TriggersSubsystem.h"
#include "triggers/tests/DumpBytes.h"
#include "triggers/tests/FakeTriggerGame.h"
#include "triggers/tests/SixPixelFont.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Reports key code 15 as down while tabHeld is set, and other codes as up.
class TabInput : public NullInput {
public:
    std::uint8_t KeyState(std::uint32_t code) override { return code == 15 && tabHeld ? 1 : 0; }
    bool tabHeld = false;
};

class ScoreMenuTest : public FolderFixture {
protected:
    ScoreMenuTest() : device(640, 480) {}
    void SetUp() override {
        FolderFixture::SetUp();
        RegisterTriggersSubsystem();
        renderer = std::make_unique<SpriteRenderer>(&device);
        device.scope = renderer.get();
        TheSpriteRenderer = renderer.get();
        Engine.video = &device;
        Engine.input = &input;
        page.reset(device.CreateTexture(SquareTexture(64)));
        font.page = page.get();
        savedFont = TheDefaultFont;
        TheDefaultFont = &font;
    }
    void TearDown() override {
        // The scene goes first, while font, renderer and device are still in place. Renderer and
        // page are released here, ahead of the device, which is declared before them and so is
        // destroyed after them.
        game.scene.reset();
        TheDefaultFont = savedFont;
        Engine.input = nullptr;
        Engine.video = nullptr;
        TheSpriteRenderer = nullptr;
        ClipStack.clear();
        SpriteRenderer::alphaShader = nullptr;
        renderer.reset();
        page.reset();
        FolderFixture::TearDown();
    }
    // The top-left corners of the glyphs drawn in the pass, sorted, each once.
    std::vector<std::pair<float, float>> Drawn(kxMPScoreMenu& table, std::int32_t pass = 31) {
        device.draws.clear();
        RenderPassContext context = RenderPassContext::ForPass(nullptr, pass);
        table.HandleMessage(kxRenderName.id, &context, sizeof context, 0);
        std::vector<std::pair<float, float>> corners;
        for (const fake::DrawCall& call : device.draws) {
            const Vec2 corner = DrawCorner(call);
            corners.emplace_back(corner.x, corner.y);
        }
        std::sort(corners.begin(), corners.end());
        // unique drops equal neighbours only, so the sort has to come first.
        corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
        return corners;
    }
    kxMPScoreMenu& Table(std::size_t sides) {
        auto& table = game.Make<kxMPScoreMenu>();
        for (std::size_t i = 0; i < sides; ++i) {
            auto& side = game.Make<kxMPCreateCar>();
            // Names run A, B, C and scores 1, 2, 3: one character each, so a side leaves two
            // glyphs.
            side.SideName = WString(1, static_cast<char16_t>(u'A' + i));
            side.Score = static_cast<std::int32_t>(i + 1);
            table.SideLinks.push_back(side.id);
        }
        return table;
    }

    fake::SpriteDevice device;
    std::unique_ptr<SpriteRenderer> renderer;
    std::unique_ptr<Texture> page;
    SixPixelFont font;
    Font* savedFont = nullptr;
    TabInput input;
    FakeTriggerGame game;
};

TEST_F(ScoreMenuTest, ThreeSidesTwoToARowWhileTabIsHeldOrTheGameHasEnded) {
    kxMPScoreMenu& table = Table(3);
    EXPECT_TRUE(Drawn(table).empty());
    input.tabHeld = true;
    using Corners = std::vector<std::pair<float, float>>;
    // Sorted by x, not by side. The row at y = 100 holds two sides, with glyphs at x = 80 and 280
    // and at 480 and 680; the third side opens the row at y = 400, again at 80 and 280.
    const Corners expected = {{80.0f, 100.0f},  {80.0f, 400.0f},  {280.0f, 100.0f},
                              {280.0f, 400.0f}, {480.0f, 100.0f}, {680.0f, 100.0f}};
    EXPECT_EQ(Drawn(table), expected);
    // The key is still held, so it is the pass number that keeps the table from drawing.
    EXPECT_TRUE(Drawn(table, 30).empty());

    // Any action ends the game for the table: it then shows without the key.
    input.tabHeld = false;
    kxMPActionMessage action;
    action.operation = 4;
    table.HandleMessage(kxMPActionMessageName.id, &action, sizeof action, 0);
    EXPECT_EQ(table.Ended, 1);
    EXPECT_EQ(Drawn(table), expected);

    // Exactly one side draws nothing.
    kxMPScoreMenu& single = Table(1);
    // Ended is set so that the number of sides is what keeps the table empty.
    single.Ended = 1;
    EXPECT_TRUE(Drawn(single).empty());
}

class MultiplayerRecordTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        RegisterTriggersSubsystem();
    }
    template <typename T>
    T* ReadBack(const std::string& bytes) {
        folder.Write("MP.kxScript", bytes);
        const std::vector<std::uint32_t> roots = ReadDump(u"MP.kxScript", read);
        // Null means no root, more than one, or a root of another type, so callers assert on the
        // result before using it.
        return roots.size() == 1 ? dynamic_cast<T*>(read.Find(roots[0])) : nullptr;
    }

    FakeTriggerGame game;
    TestScene read;
};

TEST_F(MultiplayerRecordTest, Version18HoldsOneReceiverAndLaterOnesAList) {
    const NameId dummy = HashName("kxDummyTrigger");
    DumpBytes old;
    // In version 18 the receiver follows the action with no count before it; then come an empty
    // subject link, operation 6 and the value. 0xFFFFFFFE read as a signed 32-bit number is -2.
    old.Header(18, 1).Object(1, kxMPActionName.id).Object(2, dummy).Base(0).Empty(3).U32(6).U32(0xFFFFFFFE);
    old.Base(0);
    kxMPAction* action = ReadBack<kxMPAction>(old.bytes);
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->Receivers.size(), 1u);
    EXPECT_EQ(action->Subject, 0u);
    EXPECT_EQ(action->Operation, 6u);
    EXPECT_EQ(action->Value, -2);

    DumpBytes none;
    // An empty receiver link has to give an empty list, not a list holding one 0.
    none.Header(18, 1).Object(1, kxMPActionName.id).Empty(2).Empty(3).U32(0).U32(1).Base(0);
    action = ReadBack<kxMPAction>(none.bytes);
    ASSERT_NE(action, nullptr);
    EXPECT_TRUE(action->Receivers.empty());

    DumpBytes list;
    // Version 19 puts the number of receivers, 2, ahead of them; object 4 is the subject.
    list.Header(19, 1).Object(1, kxMPActionName.id).U32(2).Object(2, dummy).Base(0).Object(3, dummy).Base(0);
    list.Object(4, dummy).Base(0).U32(1).U32(5).Base(0);
    action = ReadBack<kxMPAction>(list.bytes);
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->Receivers.size(), 2u);
    EXPECT_NE(action->Subject, 0u);
}

TEST_F(MultiplayerRecordTest, ASaveKeepsTheCarSettingsAndTheSideLinks) {
    auto& create = game.Make<kxMPCreateCar>();
    create.SpawnLinks = {game.Make<kxDummyTrigger>().id, game.Make<kxDummyTrigger>().id};
    create.RandomLocations = 1;
    create.Velocity = {1.0f, 2.0f, 3.0f};
    // The two hit point fields get different values, so swapping them in the file would show.
    create.HitPoints = 50.0f;
    create.MaxHitPoints = 60.0f;
    create.TurnOnHorn = 1;
    create.DriverModel = u"Models\\Driver.KXM";
    create.Priority = 0.75f;
    create.Score = 9; // not saved
    auto& table = game.Make<kxMPScoreMenu>();
    table.SideLinks = {create.id};
    table.Ended = 1; // not saved
    SerialWriter writer;
    writer.scene = game.scene.get();
    // Naming the table is enough: the car settings and their spawn links are reached through its
    // links.
    ASSERT_TRUE(writer.WriteOne(u"MP.kxScript", table.id));
    const std::vector<std::uint32_t> roots = ReadDump(u"MP.kxScript", read);
    ASSERT_EQ(roots.size(), 1u);
    auto* tableCopy = dynamic_cast<kxMPScoreMenu*>(read.Find(roots[0]));
    ASSERT_NE(tableCopy, nullptr);
    EXPECT_EQ(tableCopy->Ended, 0);
    ASSERT_EQ(tableCopy->SideLinks.size(), 1u);
    // The link is looked up in the scene that was read, as its ids need not match those in game.
    auto* copy = dynamic_cast<kxMPCreateCar*>(read.Find(tableCopy->SideLinks[0]));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->SpawnLinks.size(), 2u);
    EXPECT_EQ(copy->RandomLocations, 1);
    EXPECT_EQ(copy->Velocity.z, 3.0f);
    EXPECT_EQ(copy->HitPoints, 50.0f);
    EXPECT_EQ(copy->MaxHitPoints, 60.0f);
    EXPECT_EQ(copy->TurnOnHorn, 1);
    // Not set above, so a 1 here would mean that TurnOnHorn landed in the wrong field.
    EXPECT_EQ(copy->TurnOnLights, 0);
    EXPECT_EQ(copy->DriverModel, u"Models\\Driver.KXM");
    EXPECT_EQ(copy->Priority, 0.75f);
    EXPECT_EQ(copy->Score, 0);
}

} // namespace
