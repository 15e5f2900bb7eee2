/*
 * Drives kxPlayMusic through its messages and static calls and checks the play list, the current
 * index and the channel that result. Those live in one MusicShared state that all the triggers
 * use, while a worker thread starts the tracks; the tests therefore read that state under its lock
 * and poll for a started track instead of expecting it right after a firing. The fixture writes a
 * small folder tree of tracks, puts its own device into Engine.audio and empties the list before
 * each test. Teardown must destroy the triggers and stop the worker before that device goes.
 */
#include "triggers/PlayMusic.h"

#include "core/Engine.h"
#include "core/VarTree.h"
#include "core/audio/AudioDecoders.h"
#include "core/audio/DS8Audio.h"
#include "core/audio/SoundRequest.h"
#include "core/audio/VolumeGroup.h"
#include "core/tests/FolderFixture.h"
#include "platform/win32/Random.h"
#include "triggers/TriggersSubsystem.h"
#include "triggers/tests/DumpBytes.h"
#include "triggers/tests/FakeTriggerGame.h"
#include "triggers/tests/Recorder.h"

#include <gtest/gtest.h>

namespace {

// A tree below "Music" over the landed sound device (SDL's dummy driver in the tests).
class PlayMusicTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        RegisterTriggersSubsystem();
        // The factory is shared by the tests, so a second SetUp must not append the same decoders
        // again.
        if (SoundFactory().decoders.empty()) {
            AppendAudioDecoders(SoundFactory().decoders);
        }
        // The extensions mix upper and lower case, since matching has to ignore it, and notes.txt
        // has to stay out of every list. Other, Sub and Sub\Deep give two levels of sub-folders to
        // walk.
        for (const char* name :
             {"Music/b.MP3", "Music/a.ogg", "Music/c.WMA", "Music/d.m4a", "Music/notes.txt",
              "Music/Sub/e.OGG", "Music/Sub/Deep/f.mp3", "Music/Other/g.ogg"}) {
            folder.Write(name, "not a track");
        }
        device.Init(nullptr);
        saved = Engine.audio;
        Engine.audio = &device;
        // Any letter case of the word selects the random mode: the first test gets the whole tree
        // with this spelling.
        ConsoleVariables.Set(u"MusicPreference", u"rAnDoM");
        ReceivedLog().clear();
        MusicShared& music = Music();
        // Held to the end of SetUp, so the list and the index change together as seen by a worker.
        CriticalSectionLock guard(music.lock);
        music.trackList.clear();
        music.trackIndex = 0;
    }
    void TearDown() override {
        // The order matters: the triggers go first, then the worker, and only then is the device
        // taken out of Engine.audio. A worker still running after that could start a track on a
        // device about to be destroyed with the fixture.
        game.scene.reset();
        ShutdownMusicWorker();
        {
            MusicShared& music = Music();
            CriticalSectionLock guard(music.lock);
            music.trackList.clear();
        }
        ReplayRestarting = 0;
        Engine.audio = saved;
        ConsoleVariables.Set(u"MusicPreference", u"");
        FolderFixture::TearDown();
    }
    static void Fire(MessageHandler& trigger, std::uint32_t value = 0) {
        trigger.HandleMessage(kxTriggerMessageName.id, &value, sizeof value, 0);
    }
    // Waits for the worker to start the track at the index (at most a few seconds).
    static bool WaitForTrack(std::int32_t index) {
        MusicShared& music = Music();
        // 5000 rounds of a 1 ms sleep give at least five seconds before the wait fails. A track
        // counts as started once a channel exists and the index matches; the index alone changes
        // before the worker has done its part.
        for (int i = 0; i < 5000; ++i) {
            {
                CriticalSectionLock guard(music.lock);
                if (music.channel != nullptr && music.trackIndex == index) {
                    return true;
                }
            }
            // Sleeps outside the guarded block; holding the lock here would keep the worker from
            // ever setting the channel.
            SleepSeconds(0.001f);
        }
        return false;
    }
    static std::int32_t Index() {
        CriticalSectionLock guard(Music().lock);
        return Music().trackIndex;
    }

    DS8Audio device;
    AudioDevice* saved = nullptr;
    FakeTriggerGame game;
};

TEST_F(PlayMusicTest, RandomCollectsEverythingBelowMusicWithSubFolderTracksTwice) {
    // The same seed is set again below, so that the test can repeat the draw that picked the first
    // track.
    win32::srand(3);
    auto& music = game.Make<kxPlayMusic>();
    music.targets = {game.Make<Recorder>("t").id};
    Fire(music, 9);
    const std::vector<WString> sub = {u"Music\\Other\\g.ogg", u"Music\\Sub\\e.OGG",
                                      u"Music\\Sub\\Deep\\f.mp3"};
    // Tracks directly in Music come grouped by type (ogg, wma, mp3, m4a) and not by name, which
    // puts c.WMA before b.MP3. The sub-folder tracks follow, and then follow once more: 4 + 3 + 3
    // = 10 entries.
    std::vector<WString> expected = {u"Music\\a.ogg", u"Music\\c.WMA", u"Music\\b.MP3", u"Music\\d.m4a"};
    expected.insert(expected.end(), sub.begin(), sub.end());
    expected.insert(expected.end(), sub.begin(), sub.end());
    {
        CriticalSectionLock guard(Music().lock);
        EXPECT_EQ(Music().trackList, expected);
    }
    win32::srand(3);
    // Holds only while the firing takes exactly one number from the generator before choosing; an
    // extra draw on the way would shift the expected index.
    const std::int32_t index = win32::rand() % static_cast<std::int32_t>(expected.size());
    EXPECT_TRUE(WaitForTrack(index));
    EXPECT_EQ(music.Active, 1);
    EXPECT_EQ(Music().players, (std::vector<kxPlayMusic*>{&music}));
    // The target receives the id of the music trigger, not the 9 it was fired with.
    EXPECT_EQ(ReceivedLog(), (std::vector<Received>{{"t", "fire", music.id}}));

    // Another preference names one folder, collected with its sub-folders once.
    ConsoleVariables.Set(u"MusicPreference", u"Music\\Sub");
    // Changing the variable does not touch a list already built; the reload rebuilds it for the
    // players that are active.
    ReloadMusicPlayers();
    CriticalSectionLock guard(Music().lock);
    EXPECT_EQ(Music().trackList, (std::vector<WString>{u"Music\\Sub\\e.OGG", u"Music\\Sub\\Deep\\f.mp3"}));
}

TEST_F(PlayMusicTest, TrackKeysWrapAroundAndAResetAdvances) {
    ConsoleVariables.Set(u"MusicPreference", u"Music\\Sub");
    auto& music = game.Make<kxPlayMusic>();
    Fire(music);
    {
        CriticalSectionLock guard(Music().lock);
        ASSERT_EQ(Music().trackList.size(), 2u);
        // Fixes the starting point, so that going back from 0 has to wrap to the last of the two
        // tracks, index 1, and going forward from 1 wraps to 0.
        Music().trackIndex = 0;
    }
    kxPlayMusic::PreviousTrack(music);
    EXPECT_EQ(Index(), 1);
    // The wait comes before the next key, so each step starts from a track that is really playing.
    ASSERT_TRUE(WaitForTrack(1));
    kxPlayMusic::NextTrack(music);
    EXPECT_EQ(Index(), 0);
    ASSERT_TRUE(WaitForTrack(0));

    // The volume applies every update; the end of the track starts the next one.
    music.Volume = 0.25f;
    music.HandleMessage(kxUpdateName.id, nullptr, 0, 0);
    {
        CriticalSectionLock guard(Music().lock);
        EXPECT_EQ(Music().channel->GetValue(), 0.25f);
        ASSERT_NE(Music().channel->GetStream(), nullptr);
        // Imitates a stream that has run out. The next update sees the flag and moves from index 0
        // to 1.
        Music().channel->GetStream()->ended = true;
    }
    UpdateMusicPlayers();
    EXPECT_EQ(Index(), 1);
    ASSERT_TRUE(WaitForTrack(1));

    // A reset stops the music and moves on; the next start plays the following track.
    music.HandleMessage(kxTriggerResetName.id, nullptr, 0, 0);
    EXPECT_EQ(music.Active, 0);
    EXPECT_TRUE(Music().players.empty());
    // The reset itself advances, from 1 around to 0, although nothing plays any more. The firing
    // below therefore starts track 0 without moving the index again.
    EXPECT_EQ(Index(), 0);
    {
        CriticalSectionLock guard(Music().lock);
        EXPECT_EQ(Music().channel, nullptr);
    }
    Fire(music);
    EXPECT_TRUE(WaitForTrack(0));
}

TEST_F(PlayMusicTest, ANamedTrackPlaysAloneAndTheNextUnnamedCommandRebuildsTheList) {
    auto& named = game.Make<kxPlayMusic>();
    named.TrackName = u"Music\\Other\\g.ogg";
    Fire(named);
    {
        CriticalSectionLock guard(Music().lock);
        // A track name replaces the whole list by that one entry, whatever the preference says, so
        // its index is 0.
        EXPECT_EQ(Music().trackList, (std::vector<WString>{u"Music\\Other\\g.ogg"}));
    }
    EXPECT_TRUE(WaitForTrack(0));
    auto& unnamed = game.Make<kxPlayMusic>();
    Fire(unnamed);
    CriticalSectionLock guard(Music().lock);
    // The one-entry list of the named trigger is not reused: the random preference gives the full
    // 4 + 2 * 3 = 10 entries again. Both triggers stay registered, in the order of their firing.
    EXPECT_EQ(Music().trackList.size(), 10u);
    EXPECT_EQ(Music().players, (std::vector<kxPlayMusic*>{&named, &unnamed}));
}

TEST_F(PlayMusicTest, WhileTheReplayRestartsNothingStartsOrStops) {
    auto& music = game.Make<kxPlayMusic>();
    music.targets = {game.Make<Recorder>("t").id};
    // Only the music is held back by this flag. The trigger still becomes active and still fires
    // its target, as the next checks show.
    ReplayRestarting = 1;
    Fire(music);
    EXPECT_EQ(music.Active, 1);
    EXPECT_EQ(ReceivedLog().size(), 1u);
    {
        CriticalSectionLock guard(Music().lock);
        EXPECT_TRUE(Music().trackList.empty());
        EXPECT_EQ(Music().channel, nullptr);
    }
    ReplayRestarting = 0;
    // Starts the music directly, since a second firing would also fire the target again.
    kxPlayMusic::StartMusic(music);
    ASSERT_TRUE(WaitForTrack(Index()));
    const std::int32_t index = Index();
    ReplayRestarting = 1;
    music.HandleMessage(kxTriggerResetName.id, nullptr, 0, 0);
    // Outside a replay restart this reset would advance the index and drop the channel; here both
    // must survive it.
    EXPECT_EQ(Index(), index);
    CriticalSectionLock guard(Music().lock);
    EXPECT_NE(Music().channel, nullptr);
}

TEST_F(PlayMusicTest, AnEmptiedListNeitherPlaysNorIndexesPastItsEnd) {
    auto& music = game.Make<kxPlayMusic>();
    Fire(music);
    ASSERT_TRUE(WaitForTrack(Index()));
    {
        CriticalSectionLock guard(Music().lock);
        Music().trackList.clear();
        // Index 4 with no tracks cannot be wrapped by the list's size, which is zero. Stopping has
        // to fall back to 0.
        Music().trackIndex = 4;
    }
    kxPlayMusic::StopMusic();
    EXPECT_EQ(Index(), 0);
    {
        CriticalSectionLock guard(Music().lock);
        Music().trackIndex = 4;
    }
    // Called on the test's own thread, with the index out of range once more: it must return
    // without a channel and without reading the list.
    StartCurrentTrack();
    CriticalSectionLock guard(Music().lock);
    EXPECT_EQ(Music().channel, nullptr);
}

TEST_F(PlayMusicTest, TheWorkerStartsOnceAndStops) {
    game.Make<kxPlayMusic>();
    // Creating the first trigger is enough to start the worker; no firing is needed, and the
    // second trigger shares it.
    Thread* worker = Music().worker;
    ASSERT_NE(worker, nullptr);
    game.Make<kxPlayMusic>();
    EXPECT_EQ(Music().worker, worker);
    ShutdownMusicWorker();
    EXPECT_EQ(Music().worker, nullptr);
    // Clearing the started mark along with the pointer is what lets the next trigger create a
    // worker again, as the silent one does below.
    EXPECT_EQ(Music().workerStarted, 0);
    // Without an audio device a firing only fires the targets.
    Engine.audio = nullptr;
    auto& silent = game.Make<kxPlayMusic>();
    EXPECT_NE(Music().worker, nullptr);
    Fire(silent);
    EXPECT_EQ(silent.Active, 0);
    // Teardown destroys the trigger and stops the worker with the device back in place.
    Engine.audio = &device;
}

TEST_F(PlayMusicTest, TheRecordHoldsTheNameAndTheVolume) {
    DumpBytes dump;
    // The order of the calls is the order in the record: the track name, the volume, then the base
    // part. Active is not stored, so a loaded trigger starts inactive.
    dump.Header(64, 1).Object(1, kxPlayMusicName.id).Str("Music\\a.ogg").F32(0.5f).Base(0);
    folder.Write("Music.kxScript", dump.bytes);
    std::vector<std::uint32_t> roots = ReadDump(u"Music.kxScript", *game.scene);
    ASSERT_EQ(roots.size(), 1u);
    auto* music = dynamic_cast<kxPlayMusic*>(game.scene->Find(roots[0]));
    ASSERT_NE(music, nullptr);
    EXPECT_EQ(music->TrackName, u"Music\\a.ogg");
    EXPECT_EQ(music->Volume, 0.5f);
    EXPECT_EQ(music->Active, 0);
}

} // namespace
