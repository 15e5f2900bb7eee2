/*
 * Runs a key trigger on a real window and input system whose keyboard events come from a script. A
 * trigger message only arms the trigger; a later frame in which a matching key is seen fires it
 * and disarms it. A frame updates the input system and then broadcasts the user input message, so
 * a scripted key takes effect at the next frame. Further tests cover forwarding to peers,
 * recording and playback, and the key list read from a file.
 */
#include "triggers/KeyTrigger.h"

#include "core/Engine.h"
#include "core/Window.h"
#include "core/input/DirectInputSystem.h"
#include "core/objects/SerialWriter.h"
#include "core/tests/FolderFixture.h"
#include "platform/dinput8/ScriptedEventSource.h"
#include "triggers/TriggersSubsystem.h"
#include "triggers/tests/DumpBytes.h"
#include "triggers/tests/FakeTriggerGame.h"
#include "triggers/tests/Recorder.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>

namespace {

// DirectInput key codes. Space and Return are among the trigger's default keys 57, 156 and 28; A
// is not, which makes it the key that must not count.
constexpr std::uint32_t KEY_SPACE = 57;
constexpr std::uint32_t KEY_RETURN = 28;
constexpr std::uint32_t KEY_A = 30;

// Frames of a real input system fed by scripted keyboard events, with the key trigger in a game.
class KeyTriggerTest : public FolderFixture {
protected:
    // The event source is set before the input system is made, so the keyboard is scripted from
    // its first update. The window has to exist by then, because Init takes it.
    void SetUp() override {
        FolderFixture::SetUp();
        // SetUp runs for each test, but the window handlers are registered once for the whole
        // process.
        static bool registered = false;
        if (!registered) {
            RegisterWindowHandlers();
            registered = true;
        }
        RegisterTriggersSubsystem();
        dinput::SetEventSource(&source);
        window.reset(static_cast<kxWindow*>(CreateAppWindow(u"Key trigger", {0, 0, 320, 240}, true, false)));
        window->Show();
        input = std::make_unique<DirectInputSystem>();
        ASSERT_TRUE(input->Init(window.get(), true));
        Engine.input = input.get();
        TheInputSystem = input.get();
        ReceivedLog().clear();
    }
    // Undoes SetUp in reverse: the global pointers first, then the input system, then the window
    // it was started on, and the event source last. The check for null covers a SetUp that stopped
    // before the window was made.
    void TearDown() override {
        Engine.input = nullptr;
        TheInputSystem = nullptr;
        input.reset();
        if (window != nullptr) {
            // The handle is copied out because the object holding it is gone by the time the
            // system window is destroyed.
            win32::HWND handle = window->handle;
            window.reset();
            win32::DestroyWindow(handle);
        }
        dinput::SetEventSource(nullptr);
        FolderFixture::TearDown();
    }
    // One game frame: the input step, then kxUserInput to the scene.
    void Frame() {
        // The input step comes first, so the trigger sees the key state of this frame and not of
        // the one before.
        input->Update(1.0f / 60.0f);
        game.scene->Broadcast(kxUserInputName.id, nullptr, 0, 0);
    }
    // Despite its name this arms a key trigger; the targets are not fired until a key is seen.
    static void Fire(MessageHandler& trigger, std::uint32_t value = 0) {
        trigger.HandleMessage(kxTriggerMessageName.id, &value, sizeof value, 0);
    }
    kxKeyTrigger& Trigger() {
        auto& trigger = game.Make<kxKeyTrigger>();
        trigger.targets = {game.Make<Recorder>("t").id};
        return trigger;
    }

    dinput::ScriptedEventSource source;
    std::unique_ptr<kxWindow> window;
    std::unique_ptr<DirectInputSystem> input;
    FakeTriggerGame game;
};

TEST_F(KeyTriggerTest, TheDefaultKeysFireOncePerArmingWithoutRepeat) {
    kxKeyTrigger& trigger = Trigger();
    const std::vector<Received> once{{"t", "fire", trigger.id}};
    // Not armed: a key does nothing.
    source.Key(KEY_SPACE, true);
    Frame();
    source.Key(KEY_SPACE, false);
    Frame();
    EXPECT_TRUE(ReceivedLog().empty());

    Fire(trigger);
    Fire(trigger); // a second arming changes nothing
    EXPECT_EQ(trigger.Armed, 1);
    // Armed but with no key down, a frame fires nothing.
    Frame();
    EXPECT_TRUE(ReceivedLog().empty());
    source.Key(KEY_RETURN, true);
    for (int i = 0; i < 10; ++i) {
        Frame(); // held: no repeat
    }
    EXPECT_EQ(ReceivedLog(), once);
    EXPECT_EQ(trigger.Armed, 0);
    source.Key(KEY_RETURN, false);
    Frame();

    // Other keys do not count; a disabled trigger cannot be armed, but an armed one still fires.
    Fire(trigger);
    trigger.HandleMessage(kxTriggerDisableName.id, nullptr, 0, 0);
    // Ignored because the trigger is now disabled, but the arming from before the disable message
    // still stands.
    Fire(trigger);
    source.Key(KEY_A, true);
    Frame();
    EXPECT_EQ(ReceivedLog().size(), 1u);
    source.Key(KEY_SPACE, true);
    Frame();
    EXPECT_EQ(ReceivedLog().size(), 2u);
    source.Key(KEY_SPACE, false);
    source.Key(KEY_A, false);
    Frame();
    Fire(trigger);
    // Firing on Space used up the earlier arming, and a disabled trigger takes no new one.
    EXPECT_EQ(trigger.Armed, 0);

    // A reset disarms without firing.
    trigger.enabled = 1;
    Fire(trigger);
    trigger.HandleMessage(kxTriggerResetName.id, nullptr, 0, 0);
    source.Key(KEY_SPACE, true);
    Frame();
    EXPECT_EQ(ReceivedLog().size(), 2u);
}

TEST_F(KeyTriggerTest, ModesAskTheBindingQueries) {
    struct Case {
        std::uint32_t mode;
        std::vector<int> fires; // frames (press 0, hold 1, release 2) that fire when armed at each
    };
    // Mode 0 fires on the press, mode 1 on the release, mode 2 while the key is down, and mode 7
    // matches no frame.
    const Case cases[] = {{0, {0}}, {1, {2}}, {2, {0, 1}}, {7, {}}};
    for (const Case& c : cases) {
        kxKeyTrigger& trigger = Trigger();
        trigger.Keys = {KEY_A};
        trigger.KeyMode = c.mode;
        std::vector<int> fired;
        for (int frame = 0; frame < 3; ++frame) {
            // The middle frame sends no event, so the key simply stays down from the press.
            if (frame != 1) {
                source.Key(KEY_A, frame == 0);
            }
            // Armed again before each frame, since a firing disarms. Mode 2 could not show both of
            // its frames otherwise.
            Fire(trigger);
            // The log is not emptied between cases, so a firing shows as growth in its size.
            const std::size_t before = ReceivedLog().size();
            Frame();
            if (ReceivedLog().size() != before) {
                fired.push_back(frame);
            }
        }
        EXPECT_EQ(fired, c.fires) << c.mode;
        // The trigger stays in the scene for the later cases. Disabling it bars a new arming and
        // the reset drops the one it may still hold, so it cannot add to their counts.
        trigger.enabled = 0;
        trigger.HandleMessage(kxTriggerResetName.id, nullptr, 0, 0);
        // One more frame moves past the release, so the next case does not start with it as a
        // fresh event.
        Frame();
    }
}

TEST_F(KeyTriggerTest, TheFiringIsForwardedAndRecordedAndPlaybackIgnoresTheKeyboard) {
    kxKeyTrigger& trigger = Trigger();
    game.host = true;
    game.recorder = true;
    game.recorderTime = 12.5f;
    Fire(trigger);
    EXPECT_TRUE(game.peerLog.empty()); // arming is not forwarded
    source.Key(KEY_SPACE, true);
    Frame();
    ASSERT_EQ(game.peerLog.size(), 1u);
    EXPECT_EQ(game.peerLog[0].objectId, trigger.id);
    // What goes to the peer is the firing itself, under its own message id, and not the key press.
    EXPECT_EQ(game.peerLog[0].messageId, kxKeyTriggerFireName.id);
    ASSERT_EQ(game.recorded.size(), 1u);
    EXPECT_EQ(game.recorded[0].time, 12.5f);
    EXPECT_EQ(game.recorded[0].sceneId, trigger.id);
    EXPECT_EQ(game.recorded[0].messageId, kxKeyTriggerFireName.id);
    // The peer and the recording get the same payload bytes, which is why the recorded ones can be
    // played back below.
    EXPECT_EQ(game.recorded[0].payload, game.peerLog[0].payload);
    source.Key(KEY_SPACE, false);
    Frame();

    // Playback and ghost races: the keyboard is ignored; the recorded event fires, armed or not.
    game.host = false;
    game.recorder = false;
    for (int mode = 0; mode < 2; ++mode) {
        // The first round sets the replay flag, the second a ghost file with the flag off, so each
        // condition is tried alone.
        game.replay = mode == 0;
        game.ghostFile = mode == 1 ? u"Ghosts\\Best.kxGhost" : u"";
        Fire(trigger);
        source.Key(KEY_SPACE, true);
        Frame();
        source.Key(KEY_SPACE, false);
        Frame();
        // Still the one entry from the live firing, although the trigger was armed and Space went
        // down and up.
        EXPECT_EQ(ReceivedLog().size(), 1u) << mode;
        trigger.HandleMessage(kxTriggerResetName.id, nullptr, 0, 0);
    }
    std::uint8_t recorded[4];
    std::memcpy(recorded, game.recorded[0].payload.data(), 4);
    // The reset at the end of the loop left the trigger disarmed, so this firing comes from the
    // message alone.
    EXPECT_NE(trigger.HandleMessage(kxKeyTriggerFireName.id, recorded, 4, 0), 0u);
    EXPECT_EQ(ReceivedLog().size(), 2u);
    // A short payload (a peer's or a replay's) is ignored.
    trigger.HandleMessage(kxKeyTriggerFireName.id, recorded, 3, 0);
    EXPECT_EQ(ReceivedLog().size(), 2u);
}

TEST_F(KeyTriggerTest, TheRecordReplacesTheDefaultKeysAndAnEmptyListStaysEmpty) {
    DumpBytes dump;
    // The words of a record are the key mode, the number of keys and then the keys. The second
    // object has a count of 0.
    dump.Header(64, 2)
        .Object(1, kxKeyTriggerName.id)
        .U32(2)
        .U32(2)
        .U32(KEY_A)
        .U32(KEY_SPACE)
        .Base(0)
        .Object(2, kxKeyTriggerName.id)
        .U32(0)
        .U32(0)
        .Base(0);
    folder.Write("Keys.kxScript", dump.bytes);
    std::vector<std::uint32_t> roots =
        ReadDump(u"Keys.kxScript", *game.scene, static_cast<TriggerOwner*>(&game));
    ASSERT_EQ(roots.size(), 2u);
    auto* first = dynamic_cast<kxKeyTrigger*>(game.scene->Find(roots[0]));
    auto* empty = dynamic_cast<kxKeyTrigger*>(game.scene->Find(roots[1]));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(first->KeyMode, 2u);
    // Exactly the two keys of the record: the defaults a new trigger starts with are replaced, not
    // added to.
    EXPECT_EQ(first->Keys, (std::vector<std::uint32_t>{KEY_A, KEY_SPACE}));
    EXPECT_TRUE(empty->Keys.empty());
    EXPECT_EQ(kxKeyTrigger().Keys, (std::vector<std::uint32_t>{57, 156, 28}));

    empty->targets = {game.Make<Recorder>("t").id};
    Fire(*empty);
    // Space is a default key, so silence here shows that the empty list did not fall back to the
    // defaults. The trigger stays armed, as nothing can match.
    source.Key(KEY_SPACE, true);
    Frame();
    EXPECT_TRUE(ReceivedLog().empty());
    EXPECT_EQ(empty->Armed, 1);

    // Written back, the record reads the same.
    SerialWriter writer;
    writer.scene = game.scene.get();
    ASSERT_TRUE(writer.WriteOne(u"Again.kxScript", first->id));
    // Read into a second scene, so the copy cannot be confused with the object it was written
    // from.
    TestScene again;
    roots = ReadDump(u"Again.kxScript", again);
    ASSERT_EQ(roots.size(), 1u);
    auto* copy = dynamic_cast<kxKeyTrigger*>(again.Find(roots[0]));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Keys, first->Keys);
    EXPECT_EQ(copy->KeyMode, 2u);
}

} // namespace
