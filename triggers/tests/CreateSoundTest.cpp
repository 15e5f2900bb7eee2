/*
 * Drives a sound-creating trigger command purely through messages and checks the result on a real
 * DS8Audio object that the fixture installs as the engine's device. Firing a looped command leaves
 * a channel in its instances, and a second message hands the newest one over to whoever asks. The
 * tests follow that ownership: a channel that was taken must be released by the taker, while those
 * still held end with the command. Other tests cover refused names, wildcard choice, emitter
 * movement, disabled commands and the serialised record. Firings passed on to targets are read
 * from the shared ReceivedLog, which therefore has to be cleared before each use.
 */
#include "triggers/CreateSound.h"

#include "core/Engine.h"
#include "core/audio/AudioDecoders.h"
#include "core/audio/DS8Audio.h"
#include "core/audio/SoundRequest.h"
#include "core/audio/VolumeGroup.h"
#include "core/files/FileProvider.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/HostileNames.h"
#include "core/tests/LogCapture.h"
#include "core/tests/SoundFiles.h"
#include "platform/win32/Random.h"
#include "triggers/DestroyCommands.h"
#include "triggers/TriggersSubsystem.h"
#include "triggers/tests/DumpBytes.h"
#include "triggers/tests/FakeEntities.h"
#include "triggers/tests/FakeTriggerGame.h"
#include "triggers/tests/Recorder.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>

namespace {

class CreateSoundTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        RegisterTriggersSubsystem();
        // The decoder list outlives a single test, so it is filled only once; appending in every
        // SetUp would pile up duplicates.
        if (SoundFactory().decoders.empty()) {
            AppendAudioDecoders(SoundFactory().decoders);
        }
        const std::string wav = soundfiles::Wav16(1, 22050, std::vector<std::int16_t>(64, 100));
        for (const char* name : {"Loop1.WAV", "Loop2.WAV", "Loop3.WAV", "Horn.WAV"}) {
            folder.Write(std::string("Audio/") + name, wav);
        }
        device.Init(nullptr);
        saved = Engine.audio;
        Engine.audio = &device;
        EntityVolumeGroup.SetValue(1.0f);
        ReceivedLog().clear();
    }
    void TearDown() override {
        // The commands go while the device is still the engine's.
        game.scene.reset();
        Engine.audio = saved;
        FolderFixture::TearDown();
    }

    // The value travels as the message's four-byte payload. Targets receive the same number, so a
    // distinctive one such as 44 shows that it was passed on unchanged.
    static void Fire(MessageHandler& trigger, std::uint32_t value) {
        trigger.HandleMessage(kxTriggerMessageName.id, &value, sizeof value, 0);
    }
    // The channel comes back inside the message struct. The handler must return nonzero even when
    // it has nothing to give, so an empty answer is a null sound, not an unhandled message. A
    // channel returned here belongs to the caller, who has to release it.
    static SoundChannel* TakeSound(MessageHandler& trigger) {
        kxGetTriggerSound ask;
        EXPECT_NE(trigger.HandleMessage(kxGetTriggerSoundName.id, &ask, sizeof ask, 0), 0u);
        return ask.sound;
    }
    // The unchecked cast holds because Engine.audio is the fixture's DS8Audio for the whole test.
    static DS8Channel* Channel(SoundChannel* channel) { return static_cast<DS8Channel*>(channel); }
    std::size_t Channels() {
        CriticalSectionLock guard(device.lock);
        return device.channels.size();
    }
    kxCreateSound& Sound(const WString& name, std::uint8_t looped) {
        auto& sound = game.Make<kxCreateSound>();
        sound.SoundName = name;
        sound.Looped = looped;
        return sound;
    }

    // Declared before game, so it is also destroyed after it.
    DS8Audio device;
    AudioDevice* saved = nullptr;
    FakeTriggerGame game;
};

TEST_F(CreateSoundTest, ANameLeavingTheAudioFolderPlaysNothingAndStillFiresTheTargets) {
    const std::string wav = soundfiles::Wav16(1, 22050, std::vector<std::int16_t>(64, 100));
    // Playable files really exist outside Audio, so silence cannot be explained by a missing file.
    folder.Write("Outside.WAV", wav);
    folder.Write("tmp/Outside.WAV", wav);
    std::vector<WString> names = HostileNames();
    names.push_back(folder.Prefix() + u"Outside");
    // This one enters Audio first and then climbs out, so checking only how the path begins would
    // not catch it.
    names.push_back(folder.Prefix() + u"Audio\\..\\Outside");
    for (const WString& name : names) {
        SCOPED_TRACE(ToNarrow(name));
        ReceivedLog().clear();
        LogCapture log;
        kxCreateSound& sound = Sound(name + u".WAV", 1);
        sound.targets = {game.Make<Recorder>("next").id};
        // Two firings per name: the targets must hear both, but the refusal may be logged only
        // once.
        Fire(sound, 4);
        Fire(sound, 4);
        EXPECT_EQ(TakeSound(sound), nullptr);
        EXPECT_EQ(ReceivedLog(), (std::vector<Received>{{"next", "fire", 4}, {"next", "fire", 4}}));
        EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                                [](const WString& line) {
                                    return line.starts_with(u"kxCreateSound: refused sound name");
                                }),
                  1);
    }
    EXPECT_EQ(Channels(), 0u);
    // A name below a folder of Audio\ plays.
    folder.Write("Audio/Sub/Keep.WAV", wav);
    kxCreateSound& inside = Sound(u"Sub\\Keep.WAV", 1);
    Fire(inside, 0);
    SoundChannel* kept = TakeSound(inside);
    EXPECT_NE(kept, nullptr);
    device.ReleaseChannel(kept);
}

TEST_F(CreateSoundTest, AWildcardPicksOneMatchByRandPerFiring) {
    std::vector<WString> files;
    ASSERT_TRUE(FindFiles(files, u"Audio\\Loop*.WAV", true, false));
    ASSERT_EQ(files.size(), 3u);
    // The expected picks are drawn first, then the same seed is set again for the command. The
    // sequences agree only if each firing uses exactly one rand() and indexes the matches in
    // FindFiles order; a draw of 7, for example, gives 7 % 3 = 1, the second file.
    win32::srand(11);
    std::vector<WString> expected;
    for (int i = 0; i < 8; ++i) {
        expected.push_back(files[static_cast<std::size_t>(win32::rand()) % 3]);
    }
    win32::srand(11);
    kxCreateSound& sound = Sound(u"Loop*.WAV", 1);
    std::set<WString> heard;
    for (int i = 0; i < 8; ++i) {
        Fire(sound, 0);
        SoundChannel* channel = TakeSound(sound);
        ASSERT_NE(channel, nullptr);
        EXPECT_EQ(Channel(channel)->name, expected[i]);
        EXPECT_TRUE(channel->IsPlaying());
        heard.insert(Channel(channel)->name);
        device.ReleaseChannel(channel);
    }
    // Guards against a seed whose eight draws all pick the same file, which would prove nothing
    // about choice.
    EXPECT_GE(heard.size(), 2u);
    EXPECT_EQ(TakeSound(sound), nullptr);
}

TEST_F(CreateSoundTest, ALoopedSpatialSoundFollowsItsTurningCar) {
    FakeCar& other = MakeCar(game, Vec3{-50, 0, 0});
    FakeCar& car = MakeCar(game, Vec3{100, 0, 0});
    FakeSpawner& spawner = game.Make<FakeSpawner>();
    // The order matters: the sound must sit at the second entity, x = 100, not at the first, x =
    // -50.
    spawner.entities = {other.id, car.id};
    kxCreateSound& sound = Sound(u"Horn.WAV", 1);
    sound.Spatial = 1;
    sound.PositionLink = spawner.id;
    sound.Offset = Vec3{0, 0, 5};
    sound.MinDistance = 10.0f;
    sound.MaxDistance = 20.0f;
    Fire(sound, 0);
    // A second firing adds another loop without replacing the first, and both must be moved by the
    // step below.
    Fire(sound, 0);
    ASSERT_EQ(sound.instances.size(), 2u);
    for (SoundChannel* loop : sound.instances) {
        DS8Channel* channel = Channel(loop);
        ASSERT_NE(channel->emitter, nullptr);
        EXPECT_EQ(channel->emitter->position.x, 100.0f);
        EXPECT_EQ(channel->emitter->position.z, 5.0f);
        EXPECT_EQ(channel->emitter->minDistance, 10.0f);
        EXPECT_EQ(channel->emitter->maxDistance, 20.0f);
        EXPECT_EQ(channel->parent, &EntityVolumeGroup);
        EXPECT_TRUE(channel->IsPlaying());
    }
    // A quarter turn about the up axis takes the offset from +z to +x.
    car.position = Vec3{200, 3, 0};
    car.rotation = Quat::FromAxisAngle(Vec3{0, 1, 0}, 1.5707964f);
    // The turned offset (5, 0, 0) added to the car at (200, 3, 0) gives (205, 3, 0); the tolerance
    // absorbs rounding in the rotation.
    game.Step(0.1f);
    for (SoundChannel* loop : sound.instances) {
        const Vec3 at = Channel(loop)->emitter->position;
        EXPECT_NEAR(at.x, 205.0f, 1e-4f);
        EXPECT_NEAR(at.y, 3.0f, 1e-4f);
        EXPECT_NEAR(at.z, 0.0f, 1e-4f);
    }
    // Without an answering link the sounds stay.
    spawner.entities.clear();
    // Were the car still followed, x would become 0 + 5 = 5 instead of staying at 205.
    car.position = Vec3{0, 0, 0};
    game.Step(0.1f);
    EXPECT_NEAR(Channel(sound.instances[0])->emitter->position.x, 205.0f, 1e-4f);
}

TEST_F(CreateSoundTest, AHandedOverSoundIsTheDestroyersToStop) {
    kxCreateSound& sound = Sound(u"Horn.WAV", 1);
    auto& destroy = game.Make<kxDestroySound>();
    // The recorder has no sound to give, and the empty log at the end shows that the destroyer
    // does not fire its targets.
    destroy.targets = {sound.id, game.Make<Recorder>("r").id};
    Fire(sound, 0);
    ASSERT_EQ(Channels(), 1u);
    Fire(destroy, 0);
    EXPECT_EQ(Channels(), 0u);
    EXPECT_TRUE(sound.instances.empty());
    // Nothing is left to stop, by the destroyer or by the command's own destruction.
    Fire(destroy, 0);
    std::uint8_t byte = 0;
    // Copied beforehand, because the destroy message removes the command and its reference must
    // not be used afterwards.
    const std::uint32_t soundId = sound.id;
    sound.HandleMessage(kxTriggerDestroyName.id, &byte, 1, 0);
    EXPECT_EQ(game.scene->Find(soundId), nullptr);
    EXPECT_EQ(Channels(), 0u);
    EXPECT_TRUE(ReceivedLog().empty());
}

TEST_F(CreateSoundTest, DestroyingTheCommandStopsEveryLoopItKept) {
    kxCreateSound& sound = Sound(u"Loop*.WAV", 1);
    Fire(sound, 0);
    Fire(sound, 0);
    Fire(sound, 0);
    EXPECT_EQ(Channels(), 3u);
    // The newest goes to the asker; the rest stay with the command.
    SoundChannel* newest = sound.instances.back();
    SoundChannel* taken = TakeSound(sound);
    EXPECT_EQ(taken, newest);
    std::uint8_t byte = 0;
    sound.HandleMessage(kxTriggerDestroyName.id, &byte, 1, 0);
    // Of three loops one was taken, so the command stops two and the taken one plays on.
    EXPECT_EQ(Channels(), 1u);
    EXPECT_TRUE(taken->IsPlaying());
    device.ReleaseChannel(taken);
}

TEST_F(CreateSoundTest, OneShotsHoldNothingAndTheTargetsGetTheSender) {
    struct Case {
        const char16_t* name;
        std::uint8_t spatial;
        std::uint8_t special;
    };
    // The last pattern matches no file, yet the targets must still fire.
    const Case cases[] = {{u"Horn.WAV", 0, 0}, {u"Horn.WAV", 1, 1}, {u"Nothing*.WAV", 0, 0}};
    for (const Case& c : cases) {
        ReceivedLog().clear();
        kxCreateSound& sound = Sound(c.name, 0);
        sound.Spatial = c.spatial;
        sound.SpecialVolume = c.special;
        sound.targets = {game.Make<Recorder>("t").id};
        Fire(sound, 44);
        EXPECT_TRUE(sound.instances.empty());
        EXPECT_EQ(TakeSound(sound), nullptr);
        EXPECT_EQ(ReceivedLog(), (std::vector<Received>{{"t", "fire", 44}}));
        // Disabling also stops the forwarding, so the log stays at the one entry from the first
        // firing.
        sound.enabled = 0;
        Fire(sound, 44);
        EXPECT_EQ(ReceivedLog().size(), 1u);
    }
    // A disabled looped command plays nothing either.
    kxCreateSound& looped = Sound(u"Horn.WAV", 1);
    looped.enabled = 0;
    Fire(looped, 0);
    EXPECT_EQ(Channels(), 0u);
}

// The two versions differ by one byte near the end of the record. Version 20 leaves it out and the
// field must read as 0.
TEST_F(CreateSoundTest, AVersion20RecordHasNoSpecialVolume) {
    for (std::uint32_t version : {20u, 21u}) {
        SCOPED_TRACE(version);
        DumpBytes dump;
        dump.Header(version, 1).Object(0, kxCreateSoundName.id).Empty(1).Str("Horn.WAV").U8(1);
        dump.F32(1.0f).F32(2.0f).F32(3.0f).F32(4.0f).F32(40.0f).U8(1);
        if (version >= 21) {
            dump.U8(1);
        }
        dump.Base(0);
        folder.Write("Sound.kxScript", dump.bytes);
        TestScene scene;
        // Starts as true so that the check passes only if ReadDump really reports success.
        bool failed = true;
        const std::vector<std::uint32_t> roots = ReadDump(u"Sound.kxScript", scene, nullptr, &failed);
        EXPECT_FALSE(failed);
        ASSERT_EQ(roots.size(), 1u);
        auto* sound = dynamic_cast<kxCreateSound*>(scene.Find(roots[0]));
        ASSERT_NE(sound, nullptr);
        EXPECT_EQ(sound->SoundName, u"Horn.WAV");
        EXPECT_EQ(sound->Spatial, 1);
        EXPECT_EQ(sound->Offset.z, 3.0f);
        EXPECT_EQ(sound->MinDistance, 4.0f);
        EXPECT_EQ(sound->MaxDistance, 40.0f);
        EXPECT_EQ(sound->Looped, 1);
        EXPECT_EQ(sound->SpecialVolume, version >= 21 ? 1 : 0);
        // The base record follows the optional byte, so its fourth word reads 4 only if the reader
        // consumed exactly the bytes that version holds.
        EXPECT_EQ(sound->header.rect[3], 4);
    }
}

} // namespace
