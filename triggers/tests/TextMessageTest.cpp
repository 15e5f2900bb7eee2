/*
 * Checks the text message and cutscene bar triggers through the calls that FakeTriggerGame records
 * and the firings that reach a Recorder. Fire sends the trigger message straight to an object;
 * game.calls then shows what the game was asked to do, and ReceivedLog what the targets got. The
 * last test goes through files instead, reading a hand-built record, saving the object and reading
 * it again.
 */
#include "triggers/TextMessage.h"

#include "core/objects/SerialWriter.h"
#include "core/tests/FolderFixture.h"
#include "triggers/TriggersSubsystem.h"
#include "triggers/tests/DumpBytes.h"
#include "triggers/tests/FakeTriggerGame.h"
#include "triggers/tests/Recorder.h"

#include <gtest/gtest.h>

namespace {

using Call = FakeTriggerGame::CallRecord;

class TextMessageTest : public FolderFixture {
protected:
    // ReceivedLog is shared between tests and must be emptied here, while game is a member and so
    // is new for each test.
    void SetUp() override {
        FolderFixture::SetUp();
        RegisterTriggersSubsystem();
        ReceivedLog().clear();
        game.host = true;
    }
    static void Fire(MessageHandler& trigger, std::uint32_t value) {
        trigger.HandleMessage(kxTriggerMessageName.id, &value, sizeof value, 0);
    }

    FakeTriggerGame game;
};

TEST_F(TextMessageTest, TheMessageShowsItsKeyForwardsAndPassesTheValueOn) {
    auto& text = game.Make<kxCreateTextMessage>();
    text.Key = 1203;
    text.targets = {game.Make<Recorder>("t").id};
    Fire(text, 77);
    // The order is part of the check: the firing is forwarded before the message is shown.
    EXPECT_EQ(game.calls, (std::vector<Call>{{"forward", text.id}, {"show message", 0, 1203}}));
    EXPECT_EQ(ReceivedLog(), (std::vector<Received>{{"t", "fire", 77}}));
    // Disabled: neither shows, forwards nor fires.
    text.enabled = 0;
    Fire(text, 77);
    EXPECT_EQ(game.calls.size(), 2u);
    EXPECT_EQ(ReceivedLog().size(), 1u);
}

TEST_F(TextMessageTest, TheBarsArePushedOnFiringAndRemovedOnEveryReset) {
    auto& bars = game.Make<kxCutSceneBars>();
    bars.targets = {game.Make<Recorder>("t").id};
    Fire(bars, 77);
    Fire(bars, 78);
    const Call push{"push CutsceneBars.kxMenu"};
    const Call remove{"remove CutsceneBars.kxMenu"};
    EXPECT_EQ(game.calls, (std::vector<Call>{push, {"forward", bars.id}, push, {"forward", bars.id}}));
    // Unlike the text message, the bars pass on their own id and not the 77 or 78 they received.
    EXPECT_EQ(ReceivedLog(), (std::vector<Received>{{"t", "fire", bars.id}, {"t", "fire", bars.id}}));
    game.calls.clear();
    bars.enabled = 0;
    Fire(bars, 77);
    // Resets work on a disabled trigger and keep no count: the second one asks for the removal
    // again.
    bars.HandleMessage(kxTriggerResetName.id, nullptr, 0, 0);
    bars.HandleMessage(kxTriggerResetName.id, nullptr, 0, 0);
    EXPECT_EQ(game.calls, (std::vector<Call>{remove, remove}));
    EXPECT_EQ(ReceivedLog().size(), 2u);
}

TEST_F(TextMessageTest, IconAndAbsoluteSurviveTheRecord) {
    DumpBytes dump;
    // The record holds icon, key and a single byte for Absolute, then the base part. The rect
    // check below would fail if one of the first three were read with the wrong size.
    dump.Header(64, 1).Object(1, kxCreateTextMessageName.id).Str("Star").U32(9).U8(0).Base(0);
    folder.Write("Text.kxScript", dump.bytes);
    std::vector<std::uint32_t> roots = ReadDump(u"Text.kxScript", *game.scene);
    ASSERT_EQ(roots.size(), 1u);
    auto* text = dynamic_cast<kxCreateTextMessage*>(game.scene->Find(roots[0]));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->Icon, u"Star");
    EXPECT_EQ(text->Key, 9u);
    EXPECT_EQ(text->Absolute, 0);
    EXPECT_EQ(text->header.rect[3], 4);

    SerialWriter writer;
    writer.scene = game.scene.get();
    ASSERT_TRUE(writer.WriteOne(u"Again.kxScript", text->id));
    TestScene again;
    roots = ReadDump(u"Again.kxScript", again);
    ASSERT_EQ(roots.size(), 1u);
    auto* copy = dynamic_cast<kxCreateTextMessage*>(again.Find(roots[0]));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Icon, u"Star");
    EXPECT_EQ(copy->Absolute, 0);
    // The default is 1, so the 0 found in both objects was really read and written, not left over
    // from construction.
    EXPECT_EQ(kxCreateTextMessage().Absolute, 1);
}

} // namespace
