/*
 * Tests how a kxAmbientSound plays the files its name matches: several are played as one-shots by
 * a timer while the camera is inside the outer radius, and a single one as a loop. The fixture
 * writes silent WAV files, places the sound at x = 100 and feeds it update messages; a recording
 * audio object then shows what was started, released or forgotten.
 */
#include "world/objects/AmbientSound.h"

#include "core/Engine.h"
#include "core/UpdatePayload.h"
#include "core/audio/AudioDecoders.h"
#include "core/audio/SoundChannel.h"
#include "core/audio/SoundRequest.h"
#include "core/audio/VolumeGroup.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/SoundFiles.h"
#include "render/Camera.h"
#include "world/tests/FakeWorldGame.h"
#include "world/tests/NoteAudio.h"

#include <gtest/gtest.h>

namespace {

class AmbientSoundTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        // The factory's decoder list outlives a test, so a further SetUp in the same run must not
        // append to it again.
        if (SoundFactory().decoders.empty()) {
            AppendAudioDecoders(SoundFactory().decoders);
        }
        const std::string wav = soundfiles::Wav16(1, 22050, std::vector<std::int16_t>(64, 0));
        for (const char* name : {"Birds1.WAV", "Birds2.WAV", "Fountain.WAV"}) {
            folder.Write(std::string("Audio/Ambient/") + name, wav);
        }
        game.camera = &camera;
        EntityVolumeGroup.SetValue(1.0f);
    }
    void TearDown() override {
        EntityVolumeGroup.SetValue(1.0f);
        FolderFixture::TearDown();
    }

    // Position and radii are set before the sound name, since a loop's channel gets them at that
    // point. With an outer radius of 20 the near border lies at x = 80.
    std::unique_ptr<kxAmbientSound> Make(const WString& name) {
        auto sound = std::make_unique<kxAmbientSound>(game);
        sound->position = {100, 0, 0};
        sound->innerRadius = 10;
        sound->outerRadius = 20;
        sound->SetSound(name);
        return sound;
    }
    static void Tick(kxAmbientSound& sound, float dt) {
        kxUpdatePayload payload;
        payload.dt = dt;
        sound.HandleMessage(kxUpdateName.id, &payload, sizeof payload, 0);
    }

    NoteAudio audio;
    FakeWorldGame game;
    kxCamera camera;
};

TEST_F(AmbientSoundTest, SeveralFilesPlayOneShotsInsideTheOuterRadiusOnly) {
    auto sound = Make(u"Birds");
    EXPECT_EQ(sound->files.size(), 2u);
    EXPECT_EQ(sound->loop, nullptr);
    struct Case {
        float listenerX;
        float dt;
        bool plays;
    };
    // x = 85 is 15 from the sound, inside the radius. The timer starts at 0 in each row and must
    // fall below 0, as it does with 0.1 s, before anything plays.
    const Case cases[] = {
        {80.0f, 0.1f, false},  // exactly on the outer radius
        {200.0f, 0.1f, false}, // far away
        {85.0f, 0.0f, false},  // the timer is exactly 0
        {85.0f, 0.1f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listenerX);
        sound->timer = 0.0f;
        camera.Position = {c.listenerX, 0, 0};
        const std::size_t before = audio.oneShots.size();
        Tick(*sound, c.dt);
        EXPECT_EQ(audio.oneShots.size(), before + (c.plays ? 1 : 0));
    }
    EXPECT_EQ(audio.lastListener, sound.get());
    EXPECT_EQ(audio.lastVolume, 1.0f);
    EXPECT_NE(audio.oneShots.back().find(u"Birds"), WString::npos);
    // Parked while it plays, then 5 to 10 s after its end.
    EXPECT_EQ(sound->timer, 10000000.0f);
    // Even 100 s leave the parked timer far above 0; the end-of-play call below sets the next
    // normal wait.
    Tick(*sound, 100.0f);
    EXPECT_EQ(audio.oneShots.size(), 1u);
    sound->OnSoundFinished();
    EXPECT_GE(sound->timer, 5.0f);
    EXPECT_LE(sound->timer, 10.0f);
    EXPECT_TRUE(audio.loops.empty());
}

TEST_F(AmbientSoundTest, OneFileLoopsFromTheStart) {
    camera.Position = {100, 0, 0};
    auto sound = Make(u"Fountain");
    ASSERT_NE(sound->loop, nullptr);
    auto* channel = static_cast<NoteChannel*>(sound->loop);
    EXPECT_EQ(audio.loops.size(), 1u);
    EXPECT_TRUE(channel->playedLooping);
    EXPECT_EQ(channel->distances, (std::array<float, 2>{10, 20}));
    EXPECT_EQ(channel->emitter.x, 100.0f);
    EXPECT_EQ(channel->parent, &EntityVolumeGroup);
    Tick(*sound, 1.0f);
    EXPECT_TRUE(audio.oneShots.empty());

    // Kept for comparing addresses after the sound is destroyed, not for use.
    kxAmbientSound* gone = sound.get();
    sound.reset();
    EXPECT_EQ(audio.released, (std::vector<SoundChannel*>{channel}));
    EXPECT_EQ(audio.forgotten, (std::vector<SoundListener*>{gone}));
}

TEST_F(AmbientSoundTest, AMutedWorldWaitsAndThenPlays) {
    auto silent = Make(u"Nothing");
    EXPECT_TRUE(silent->files.empty());
    auto sound = Make(u"Birds");
    camera.Position = {100, 0, 0};
    EntityVolumeGroup.SetValue(0.0f);
    Tick(*sound, 0.1f);
    EXPECT_TRUE(audio.oneShots.empty());
    EXPECT_GE(sound->timer, 5.0f);
    EXPECT_LE(sound->timer, 10.0f);
    EntityVolumeGroup.SetValue(1.0f);
    // 4.9 s is below the shortest wait of 5 s, and 4.9 + 5.2 = 10.1 s exceeds the longest of 10 s,
    // so the random wait cannot change either outcome.
    Tick(*sound, 4.9f);
    EXPECT_TRUE(audio.oneShots.empty());
    Tick(*sound, 5.2f);
    EXPECT_EQ(audio.oneShots.size(), 1u);
}

} // namespace
