/*
 * Checks the countdown timer, the marker, the time scalar, the reset trigger and kxScriptClean
 * without script files. Objects are made in a FakeTriggerGame, started or reset by messages sent
 * to them directly, and moved on by game.Step with a chosen frame time. Results are read from
 * ReceivedLog, from game.timeScale, or from the payload, which a handler fills in place for its
 * caller. The log is shared between tests and cleared before each, and some tests clear it again
 * midway so that their counts start from zero.
 */
#include "triggers/TimeTrigger.h"

#include "core/Engine.h"
#include "core/objects/Payloads.h"
#include "render/TriggerRender.h"
#include "render/tests/FakeVideoDevice.h"
#include "triggers/ResetTrigger.h"
#include "triggers/TimeScalar.h"
#include "triggers/TriggerTarget.h"
#include "triggers/tests/FakeTriggerGame.h"
#include "triggers/tests/Recorder.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

class TimeTriggerTest : public ::testing::Test {
protected:
    void SetUp() override { ReceivedLog().clear(); }

    // The tests expect timers and kxScriptClean to pass on their own id, so the value given here
    // should not turn up in the log.
    void Fire(MessageHandler& trigger, std::uint32_t value = 9) {
        trigger.HandleMessage(kxTriggerMessageName.id, &value, sizeof value, 0);
    }
    static void Send(MessageHandler& object, NameId messageId) {
        std::uint8_t byte = 0;
        object.HandleMessage(messageId, &byte, 1, 0);
    }
    static WString Text(MessageHandler& object, std::uint32_t mode) {
        kxTriggerText text;
        // The text is set beforehand so that a mode the object does not answer shows up as "kept".
        text.text = u"kept";
        text.mode = mode;
        object.HandleMessage(kxTriggerTextName.id, &text, sizeof text, 0);
        return text.text;
    }

    FakeTriggerGame game;
};

TEST_F(TimeTriggerTest, TimerFiresOnceWhenItRunsOut) {
    Recorder& target = game.Make<Recorder>("t");
    kxTimeTrigger& timer = game.Make<kxTimeTrigger>();
    timer.targets = {target.id};
    timer.Time = 5.0f;
    Fire(timer);
    for (int i = 1; i <= 7; ++i) {
        game.Step(1.0f);
        // With Time 5 and updates of 1 s the fifth update fires; the sixth and seventh must add
        // nothing.
        EXPECT_EQ(ReceivedLog().size(), i >= 5 ? 1u : 0u) << "update " << i;
    }
    EXPECT_EQ(ReceivedLog(), (std::vector<Received>{{"t", "fire", timer.id}}));

    // Time 0 runs out on the first update; a disabled timer ignores a start, a running one fires.
    ReceivedLog().clear();
    timer.Time = 0.0f;
    Fire(timer);
    game.Step(0.01f);
    EXPECT_EQ(ReceivedLog().size(), 1u);
    timer.Time = 1.0f;
    Fire(timer);
    // Disabled after the start: enabled is tested when the timer is started, not when it runs out,
    // so the count still rises to 2.
    timer.enabled = 0;
    game.Step(2.0f);
    EXPECT_EQ(ReceivedLog().size(), 2u);
    Fire(timer);
    // Remaining stays at 0, which shows that the disabled timer refused the start.
    EXPECT_EQ(timer.Remaining, 0.0f);

    // A reset stops the countdown without firing.
    timer.enabled = 1;
    timer.Time = 30.0f;
    Fire(timer);
    game.Step(1.0f);
    Send(timer, kxTriggerResetName.id);
    game.Step(100.0f);
    EXPECT_EQ(ReceivedLog().size(), 2u);
    // Mode 0 shows Time minus Remaining, so "30.0" means the reset put Remaining to 0 and did not
    // merely halt it at 29.
    EXPECT_EQ(Text(timer, 0), u"30.0");
}

TEST_F(TimeTriggerTest, TimerTexts) {
    kxTimeTrigger& timer = game.Make<kxTimeTrigger>();
    struct Case {
        float time;
        float remaining;
        std::uint32_t mode;
        const char16_t* text;
    };
    // Mode 0 gives the time passed, 1 the time left, 2 the time passed over the total, and 3
    // leaves the text alone. Time, not the value shown, picks the format: with 90 s even 15 s left
    // reads "0:15", while a Time of exactly 60 still gives plain seconds.
    const Case cases[] = {
        {30.0f, 17.5f, 0, u"12.5"}, {30.0f, 17.5f, 1, u"17.5"}, {30.0f, 17.5f, 2, u"12.5/30.0"},
        {90.0f, 15.0f, 0, u"1:15"}, {90.0f, 15.0f, 1, u"0:15"}, {90.0f, 15.0f, 2, u"1:15/1:30"},
        {90.0f, 15.0f, 3, u"kept"}, {60.0f, 0.0f, 0, u"60.0"},
    };
    for (const Case& c : cases) {
        timer.Time = c.time;
        timer.Remaining = c.remaining;
        EXPECT_EQ(Text(timer, c.mode), c.text);
    }
    // Fractions of a second are dropped, not rounded, and a negative time is shown as zero.
    EXPECT_EQ(FormatMinSec(65.5f), u"1:05");
    EXPECT_EQ(FormatMinSec(130.0f), u"2:10");
    EXPECT_EQ(FormatMinSec(-3.0f), u"0:00");
}

const RegistryName carrierName("kxTestCarrier");

// An object at (100, 0, 0) turned a quarter turn about the vertical axis.
class Carrier : public EngineObject<Carrier, MessageHandler, carrierName> {
public:
    Carrier() {
        // A quaternion holds the sine and cosine of half the angle; for 90 degrees both are the
        // square root of one half. This turn carries the z axis onto the x axis.
        const float half = std::sqrt(0.5f);
        rotation = Quat{0.0f, half, 0.0f, half};
        HandlerTable<Carrier>::Get().FillOnce([](HandlerTable<Carrier>& table) {
            table.Add(kxOrientationName.id, [](Carrier& self, void* payload, std::uint32_t, std::uint32_t) {
                auto* o = static_cast<kxOrientation*>(payload);
                o->position = self.position;
                o->rotation = self.rotation;
                o->vector = Vec3{0.0f, 0.0f, 7.0f};
            });
            table.Add(kxTriggerOrientationName.id,
                      [](Carrier& self, void* payload, std::uint32_t, std::uint32_t) {
                          auto* o = static_cast<kxTriggerOrientation*>(payload);
                          o->position = self.position;
                          o->rotation = self.rotation;
                      });
            table.Add(kxTargetMessageName.id, [](Carrier& self, void* payload, std::uint32_t, std::uint32_t) {
                auto* t = static_cast<kxTargetMessage*>(payload);
                // Target 55 and the odd value are there to be overwritten: the marker must clear
                // the target and set all of value but its z.
                t->target = 55;
                t->position = self.position;
                t->rotation = self.rotation;
                t->value = Vec4{0.5f, 0.5f, 0.25f, 0.5f};
            });
        });
    }
    Vec3 position{100.0f, 0.0f, 0.0f};
    Quat rotation;
};

TEST_F(TimeTriggerTest, MarkerAnswersItsPlacement) {
    kxTriggerTarget& marker = game.Make<kxTriggerTarget>();
    marker.Position = Vec3{0.0f, 0.0f, 5.0f};
    kxGetTriggerTarget ask;
    // The list already holds an id, to show that the marker adds its own at the end and does not
    // replace what others answered.
    ask.ids = {4};
    marker.HandleMessage(kxGetTriggerTargetName.id, &ask, sizeof ask, 0);
    EXPECT_EQ(ask.ids, (std::vector<std::uint32_t>{4, marker.id}));
    EXPECT_EQ(AskLink(game.scene.get(), marker.id).Last(), marker.id);

    // Not attached, or attached to an object that does not answer: the stored position.
    Recorder& silent = game.Make<Recorder>("s");
    // An Attach of 0 means not attached; a Recorder answers neither question, so the marker must
    // fall back in the same way.
    for (std::uint32_t attach : {0u, silent.id}) {
        marker.Attach = attach;
        kxOrientation o;
        marker.HandleMessage(kxOrientationName.id, &o, sizeof o, 0);
        EXPECT_FLOAT_EQ(o.position.z, 5.0f);
        kxTargetMessage t;
        t.target = 9;
        t.value = Vec4{0.0f, 1.0f, 0.3f, 0.0f};
        marker.HandleMessage(kxTargetMessageName.id, &t, sizeof t, 0);
        EXPECT_FLOAT_EQ(t.position.z, 5.0f);
        EXPECT_EQ(t.target, 0u);
        // The marker sets x to 1, y to 0 and w to 1, whatever came in, and leaves z as it was.
        EXPECT_FLOAT_EQ(t.value.x, 1.0f);
        EXPECT_FLOAT_EQ(t.value.y, 0.0f);
        EXPECT_FLOAT_EQ(t.value.z, 0.3f);
        EXPECT_FLOAT_EQ(t.value.w, 1.0f);
    }

    // Attached: 5 units from the carrier along its turned axis.
    auto* carrier = new Carrier();
    game.scene->Add(carrier);
    marker.Attach = carrier->id;
    kxOrientation o;
    marker.HandleMessage(kxOrientationName.id, &o, sizeof o, 0);
    // The stored offset of 5 along z is turned onto x by the carrier and added to its position:
    // 100 + 5 = 105.
    EXPECT_NEAR(o.position.x, 105.0f, 1e-4f);
    EXPECT_NEAR(o.position.y, 0.0f, 1e-4f);
    EXPECT_NEAR(o.position.z, 0.0f, 1e-4f);
    // The marker has no vector of its own to give; the 7 comes through from the carrier.
    EXPECT_FLOAT_EQ(o.vector.z, 7.0f);
    const Quat expected = QuatMultiply(marker.Rotation, carrier->rotation);
    EXPECT_FLOAT_EQ(o.rotation.y, expected.y);
    EXPECT_FLOAT_EQ(o.rotation.w, expected.w);
    kxTargetMessage t;
    marker.HandleMessage(kxTargetMessageName.id, &t, sizeof t, 0);
    EXPECT_NEAR(t.position.x, 105.0f, 1e-4f);
    EXPECT_EQ(t.target, 0u);
    EXPECT_FLOAT_EQ(t.value.z, 0.25f);
    EXPECT_FLOAT_EQ(t.value.w, 1.0f);

    // kxTriggerOrientation gives the stored values.
    kxTriggerOrientation placement;
    // The marker is still attached here, yet it answers z = 5: this message is not passed through
    // the carrier, although the carrier could answer it.
    marker.HandleMessage(kxTriggerOrientationName.id, &placement, sizeof placement, 0);
    EXPECT_FLOAT_EQ(placement.position.z, 5.0f);
    EXPECT_FLOAT_EQ(placement.rotation.w, 1.0f);
}

// Keeps the lines drawn.
class LineDevice : public fake::Device {
public:
    void DrawLine(const Vec3& from, const Vec3& to, const Colour4& colour) override {
        lines.push_back({from, to});
        EXPECT_EQ(colour, (Colour4{1.0f, 1.0f, 1.0f, 1.0f}));
    }
    std::vector<std::pair<Vec3, Vec3>> lines;
};

// A tolerance is needed because the turned positions carry the rounding of the square root.
void ExpectNear(const Vec3& v, float x, float y, float z) {
    EXPECT_NEAR(v.x, x, 1e-4f);
    EXPECT_NEAR(v.y, y, 1e-4f);
    EXPECT_NEAR(v.z, z, 1e-4f);
}

TEST_F(TimeTriggerTest, MarkerDrawsItsTwoLinesAtEveryRender) {
    LineDevice device;
    // Engine.video is global and is pointed at a local device, so the old pointer must be back
    // before that device goes out of scope.
    EngineVideo* saved = Engine.video;
    Engine.video = &device;
    kxTriggerTarget& marker = game.Make<kxTriggerTarget>();
    marker.Position = Vec3{0.0f, 0.0f, 5.0f};
    auto* carrier = new Carrier();
    game.scene->Add(carrier);
    for (std::uint32_t attach : {0u, carrier->id}) {
        marker.Attach = attach;
        device.lines.clear();
        for (std::uint32_t pass = 0; pass < 32; ++pass) {
            kxTriggerRender render;
            render.passIndex = pass;
            render.passBit = 1u << pass;
            marker.HandleMessage(kxTriggerRenderName.id, &render, sizeof render, 0);
        }
        // Two lines in each of the 32 passes: the marker does not pick a pass to draw in.
        ASSERT_EQ(device.lines.size(), 64u);
        // Up from the point, and along the marker's own third axis whether or not it rides.
        const float x = attach == 0 ? 0.0f : 105.0f;
        const float z = attach == 0 ? 5.0f : 0.0f;
        ExpectNear(device.lines[0].first, x, 0.0f, z);
        ExpectNear(device.lines[0].second, x, 10.0f, z);
        // The line runs along world z even when attached. The carrier's turn moves the starting
        // point to x = 105 but does not turn the line.
        ExpectNear(device.lines[1].second, x, 0.0f, z + 10.0f);
    }
    Engine.video = saved;
}

// The game's time scale after each update of 0.1 s.
std::vector<float> Profile(FakeTriggerGame& game, int steps) {
    std::vector<float> scales;
    for (int i = 0; i < steps; ++i) {
        game.Step(0.1f);
        scales.push_back(game.timeScale);
    }
    return scales;
}

TEST_F(TimeTriggerTest, TimeScalarFadesHoldsAndFadesBack) {
    struct Case {
        float fadeIn;
        float fadeOut;
        std::vector<float> profile;
        int firesAt; // index of the update on which the targets fire
    };
    // In the first case the scale is halfway, 0.75, after 0.1 s, reaches 0.5 at 0.2 s, holds until
    // 0.4 s and is back at 1.0 by 0.6 s. Targets fire when the hold ends, at FadeIn + Wait = 0.4
    // s, which is update index 3; without a fade in that is 0.2 s, index 1.
    const Case cases[] = {
        {0.2f, 0.2f, {0.75f, 0.5f, 0.5f, 0.5f, 0.75f, 1.0f, 1.0f}, 3},
        {0.0f, 0.2f, {0.5f, 0.5f, 0.75f, 1.0f, 1.0f}, 1},
        {0.2f, 0.0f, {0.75f, 0.5f, 0.5f, 1.0f, 1.0f}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "fade in " << c.fadeIn << " fade out " << c.fadeOut);
        ReceivedLog().clear();
        game.timeScale = 1.0f;
        Recorder& target = game.Make<Recorder>("t");
        kxTimeScalar& scalar = game.Make<kxTimeScalar>();
        scalar.targets = {target.id};
        scalar.Scalar = 0.5f;
        scalar.FadeIn = c.fadeIn;
        scalar.Wait = 0.2f;
        scalar.FadeOut = c.fadeOut;
        // Elapsed equal to the total means idle, so the scalar does nothing until it is fired.
        scalar.Elapsed = scalar.Total();
        Fire(scalar);
        std::vector<float> scales;
        int firedAt = -1;
        for (std::size_t i = 0; i < c.profile.size(); ++i) {
            game.Step(0.1f);
            scales.push_back(game.timeScale);
            if (firedAt < 0 && !ReceivedLog().empty()) {
                firedAt = static_cast<int>(i);
            }
        }
        ASSERT_EQ(scales.size(), c.profile.size());
        for (std::size_t i = 0; i < scales.size(); ++i) {
            EXPECT_NEAR(scales[i], c.profile[i], 1e-3f) << "update " << i;
        }
        // The end value must be exactly 1.0, as a scale that is merely close would stay in force
        // after the scalar stops.
        EXPECT_EQ(scales.back(), 1.0f);
        EXPECT_EQ(firedAt, c.firesAt);
        EXPECT_EQ(ReceivedLog().size(), 1u);
        // The game is shared by all the cases, so the old scalar must be gone before the next one
        // writes the same time scale.
        scalar.Release();
    }
}

TEST_F(TimeTriggerTest, TimeScalarResetDestroyAndScaleZero) {
    kxTimeScalar& scalar = game.Make<kxTimeScalar>();
    scalar.Scalar = 0.5f;
    scalar.FadeIn = 0.2f;
    scalar.Wait = 1.0f;
    scalar.FadeOut = 0.2f;
    scalar.Elapsed = scalar.Total();
    // Idle: a reset moves to the fade back without touching the scale until the next update.
    game.timeScale = 0.8f;
    Send(scalar, kxTriggerResetName.id);
    EXPECT_EQ(game.timeScale, 0.8f);
    // The fade back begins at FadeIn + Wait = 0.2 + 1.0 = 1.2.
    EXPECT_FLOAT_EQ(scalar.Elapsed, 1.2f);
    std::vector<float> after = Profile(game, 4);
    // One update on, the fade back is halfway from Scalar to 1.0, which is 0.75; the 0.8 that was
    // in force plays no part.
    EXPECT_NEAR(after[0], 0.75f, 1e-3f);
    EXPECT_EQ(after[3], 1.0f);

    // Running: the reset gives 1.0 at once; destruction too.
    Fire(scalar);
    // Three updates reach 0.3 s, past the fade in and well inside the hold.
    Profile(game, 3);
    EXPECT_NEAR(game.timeScale, 0.5f, 1e-3f);
    Send(scalar, kxTriggerResetName.id);
    EXPECT_EQ(game.timeScale, 1.0f);
    Fire(scalar);
    Profile(game, 2);
    scalar.Release();
    EXPECT_EQ(game.timeScale, 1.0f);

    // An idle one leaves the scale alone when destroyed.
    kxTimeScalar& idle = game.Make<kxTimeScalar>();
    game.timeScale = 0.3f;
    idle.Release();
    EXPECT_EQ(game.timeScale, 0.3f);

    // Scalar 0: the clock runs on the unscaled frame time, the hold ends and 1.0 returns.
    kxTimeScalar& stop = game.Make<kxTimeScalar>();
    stop.Scalar = 0.0f;
    stop.FadeIn = 0.0f;
    stop.Wait = 0.5f;
    stop.FadeOut = 0.0f;
    stop.Elapsed = stop.Total();
    game.timeScale = 1.0f;
    Fire(stop);
    // Eight updates cover 0.8 s, more than the hold of 0.5 s. On scaled time each update would add
    // 0.1 * 0 = 0 and the hold would never end.
    std::vector<float> frozen = Profile(game, 8);
    EXPECT_EQ(frozen[0], 0.0f);
    EXPECT_EQ(frozen.back(), 1.0f);
    EXPECT_FALSE(stop.Running());
}

TEST_F(TimeTriggerTest, ResetTriggerAndScriptClean) {
    Recorder& a = game.Make<Recorder>("a");
    Recorder& b = game.Make<Recorder>("b");
    kxResetTrigger& reset = game.Make<kxResetTrigger>();
    // 4242 matches no object made here; b comes after it to show that the list is still worked
    // through to its end.
    reset.targets = {a.id, 4242, b.id};
    game.client = true; // resets on clients too
    Fire(reset);
    EXPECT_EQ(ReceivedLog(), (std::vector<Received>{{"a", "reset", 0}, {"b", "reset", 0}}));
    game.client = false;
    game.host = true;
    ReceivedLog().clear();
    // Disabled on the host, the trigger neither resets its targets nor sends anything to the
    // peers.
    reset.enabled = 0;
    Fire(reset);
    EXPECT_TRUE(ReceivedLog().empty());
    EXPECT_TRUE(game.peerLog.empty());

    kxScriptClean& clean = game.Make<kxScriptClean>();
    clean.targets = {a.id};
    Fire(clean, 3);
    // The target gets the id of kxScriptClean and not the 3 it was fired with, and the firing is
    // also recorded once for the peers.
    EXPECT_EQ(ReceivedLog(), (std::vector<Received>{{"a", "fire", clean.id}}));
    ASSERT_EQ(game.peerLog.size(), 1u);
    clean.enabled = 0;
    Fire(clean);
    EXPECT_EQ(ReceivedLog().size(), 1u);
    EXPECT_EQ(game.peerLog.size(), 1u);
}

} // namespace
