// Replays: the recorder's file, reading it back (short, foreign, cut and crafted files), delivery at the
// playback time, SEEK and looping on a running game, Finish, and the intro recorded with Space and
// played by LOADREPLAY.

#include "game/race/Replay.h"

#include "core/Engine.h"
#include "core/Subsystems.h"
#include "core/audio/VolumeGroup.h"
#include "core/console/GameCommands.h"
#include "core/game/GameStart.h"
#include "core/objects/HostSpace.h"
#include "core/objects/SerialReader.h"
#include "core/tests/FakeKeyInput.h"
#include "core/tests/LogCapture.h"
#include "game/GameMLP.h"
#include "game/GameNet.h"
#include "game/GameRoot.h"
#include "game/ScriptGame.h"
#include "game/tests/GameFixture.h"
#include "triggers/KeyTrigger.h"
#include "triggers/PlayMusic.h"
#include "ui/GameMenu.h"
#include "world/WorldBase.h"
#include "world/WorldMessages.h"

#include <cstring>
#include <gtest/gtest.h>
#include <limits>

namespace {

// Checks replays from recording to playback, at the level of the file and of a running game.
// ReplayBytes builds files by hand, so the recorder's output can be compared byte for byte and
// damaged files can be fed to the reader. The file tests load them through ReplayFileTest into a
// scene with a ReplayProbe, which keeps what each playback step delivers. The game tests use a
// small mission in which a key trigger raises a counter, so a delivered event shows as a count.
// Restarts and seeking back load the mission again, so its objects have to be looked up anew
// afterwards.
constexpr float STEP = WorldBase::STEP;

// The bytes of a replay file, put together by hand.
class ReplayBytes {
public:
    // Writes the low byte first whatever the machine's own byte order, so 6 becomes 06 00 00 00.
    // Like the other writers it returns the object, so that calls can be chained in file order.
    ReplayBytes& U32(std::uint32_t value) {
        for (int k = 0; k < 4; ++k) {
            bytes.push_back(static_cast<char>(value >> (8 * k)));
        }
        return *this;
    }
    ReplayBytes& U8(std::uint8_t value) {
        bytes.push_back(static_cast<char>(value));
        return *this;
    }
    ReplayBytes& F32(float value) {
        // The bits are copied, not converted, so NaN and infinity reach the file unchanged; the
        // damage tests depend on that.
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, 4);
        return U32(bits);
    }
    ReplayBytes& Narrow(const std::string& text) {
        // The length counts bytes, and no terminator follows the text.
        U32(static_cast<std::uint32_t>(text.size()));
        bytes += text;
        return *this;
    }
    ReplayBytes& Wide(const std::u16string& text) {
        // The length counts 16-bit units, not bytes: a name of four characters writes 4 and then
        // eight bytes, each unit low byte first.
        U32(static_cast<std::uint32_t>(text.size()));
        for (char16_t c : text) {
            bytes.push_back(static_cast<char>(c));
            bytes.push_back(static_cast<char>(c >> 8));
        }
        return *this;
    }
    // Magic, 0, 6, 2 and the recorder id.
    ReplayBytes& Start(std::uint32_t recorderId = 3) {
        // Three magic bytes and four words make 19 bytes.
        bytes += "KX2";
        return U32(0).U32(6).U32(2).U32(recorderId);
    }
    // Start, the scripts, two raceSelection words and no slot.
    ReplayBytes& Header(const std::vector<std::string>& scripts = {}) {
        Start().U32(static_cast<std::uint32_t>(scripts.size()));
        for (const std::string& script : scripts) {
            Narrow(script);
        }
        // The closing 0 is the slot count, so events can follow at once. Without scripts the
        // header takes 19 + 4 + 12 = 35 bytes.
        return U32(0xFFFFFFFFu).U32(0xFFFFFFFFu).U32(0);
    }
    ReplayBytes& Event(float time, std::uint32_t entity, NameId message, const std::string& payload,
                       std::uint32_t flags = 0) {
        // Five words make a 20-byte head in front of the payload. The size is taken from the
        // payload itself, so a record with a false size has to be put together from single words.
        F32(time).U32(entity).U32(message).U32(flags).U32(static_cast<std::uint32_t>(payload.size()));
        bytes += payload;
        return *this;
    }

    std::string bytes;
};

inline const RegistryName replayProbeName("kxReplayProbe");

// Takes car inputs (and writes into their payloads) and dump loads; keeps what arrived.
class ReplayProbe : public EngineObject<ReplayProbe, MessageHandler, replayProbeName> {
public:
    // The payload is a copy, because the handler overwrites the delivered buffer right after
    // storing it.
    struct Arrival {
        std::string payload;
        std::uint32_t flags;
        float time;
    };
    ReplayProbe() {
        // The table belongs to the class and is filled once for all probes, so the handlers
        // capture nothing and work on the probe passed in as self.
        HandlerTable<ReplayProbe>::Get().FillOnce([](HandlerTable<ReplayProbe>& table) {
            table.Add(kxCarInputName.id,
                      [](ReplayProbe& self, void* payload, std::uint32_t size, std::uint32_t flags) {
                          auto* bytes = static_cast<char*>(payload);
                          // The playback time is read during the delivery, which lets a test check
                          // when an event came and not just that it came.
                          self.inputs.push_back({std::string(bytes, bytes + size), flags,
                                                 self.replay != nullptr ? self.replay->time : 0.0f});
                          // Damages the delivered bytes on purpose. If the replay handed out its
                          // own recording, the change would show up there.
                          bytes[0] = 'X';
                      });
            // Only counts: a replay file must not be able to trigger this message, so the count is
            // expected to stay 0.
            table.Add(kxSerializeLoadName.id,
                      [](ReplayProbe& self, void*, std::uint32_t, std::uint32_t) { ++self.loads; });
        });
    }
    std::vector<Arrival> inputs;
    int loads = 0;
    // Set by Load. Until then it is null and arrivals are stamped with time 0.
    kxReplay* replay = nullptr;
};

// A file-level replay: a context without game, a scene with a probe and the replay.
class ReplayFileTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        probe = new ReplayProbe();
        scene.Add(probe);
    }
    void TearDown() override {
        // The replay is taken out of the scene before it is deleted, so the scene is not left with
        // a pointer to a dead object.
        if (replay != nullptr) {
            scene.Remove(replay);
            delete replay;
        }
        FolderFixture::TearDown();
    }
    // Writes the bytes as a file and plays it in the fixture's scene. The replay of an earlier
    // call is removed and deleted first, so that a single replay feeds the probe; a reference from
    // that earlier call is invalid afterwards.
    kxReplay& Load(const std::string& bytes) {
        folder.Write("Replays/T.kxReplay", bytes);
        if (replay != nullptr) {
            scene.Remove(replay);
            delete replay;
        }
        replay = new kxReplay(u"Replays\\T.kxReplay", context);
        scene.Add(replay);
        probe->replay = replay;
        return *replay;
    }

    // Declared before the scene and so destroyed after it; objects still in the scene can refer to
    // the context until the scene is gone.
    kxGameContext context;
    PlainHostSpace scene;
    ReplayProbe* probe = nullptr;
    kxReplay* replay = nullptr;
};

TEST_F(ReplayFileTest, AnEmptyRecordingIsTheMagicTheHeaderAndTheFinalTimeAndReadsBack) {
    PlayerSlot slot;
    // The last character does not fit in one byte, so the check covers both bytes of a wide
    // character. The car name is stored as narrow text instead.
    slot.name = u"Ann\u0141";
    slot.car = u"Cab";
    slot.control[0] = 7;
    // The first and the last byte of the control area are set, so a block copied too short would
    // be noticed.
    slot.control[511] = 9;
    slot.number = 2;
    slot.SetAI(true);
    slot.skill = 0.5f;
    context.slots = {slot, PlayerSlot()};
    context.raceSelection[0] = 5;
    context.raceSelection[1] = 6;
    auto* recorder = new kxReplayRecorder(u"Replays\\Empty.kxReplay", context);
    scene.Add(recorder);
    context.recorder = recorder;
    recorder->AddTime(1.5f);
    recorder->Close();
    EXPECT_EQ(context.recorder, nullptr);

    ReplayBytes expected;
    expected.Start(recorder->id).U32(0).U32(5).U32(6).U32(2);
    // Each slot is the wide name, the narrow car name, the whole control area, the number, one
    // byte for AI, one zero byte and the skill.
    for (const PlayerSlot& s : context.slots) {
        expected.Wide(s.name).Narrow(ToNarrow(s.car));
        expected.bytes.append(reinterpret_cast<const char*>(s.control), CONTROL_AREA_SIZE);
        expected.U32(s.number).U8(s.IsAI() ? 1 : 0).U8(0).F32(s.skill);
    }
    expected.F32(1.5f);
    EXPECT_EQ(folder.Read("Replays/Empty.kxReplay"), expected.bytes);

    // The context is emptied first, so the slots and the selection found after loading can only
    // come from the file.
    context.slots.clear();
    context.raceSelection[0] = context.raceSelection[1] = 0;
    kxReplay& played = Load(expected.bytes);
    EXPECT_TRUE(played.events.empty());
    EXPECT_TRUE(played.scripts.empty());
    EXPECT_FLOAT_EQ(played.finalTime, 1.5f);
    EXPECT_EQ(played.loop, 1);
    EXPECT_FLOAT_EQ(played.cameraCountdown, 10.0f);
    ASSERT_EQ(context.slots.size(), 2u);
    EXPECT_EQ(context.slots[0].name, u"Ann\u0141");
    EXPECT_EQ(context.slots[0].car, u"Cab");
    EXPECT_EQ(context.slots[0].control[511], 9);
    EXPECT_EQ(context.slots[0].number, 2u);
    EXPECT_TRUE(context.slots[0].IsAI());
    EXPECT_FLOAT_EQ(context.slots[0].skill, 0.5f);
    EXPECT_EQ(context.raceSelection[1], 6u);
    // Ten steps add up to 2.5 s, but the time stops at the final time of 1.5 s.
    for (int k = 0; k < 10; ++k) {
        played.Step(0.25f);
    }
    EXPECT_FLOAT_EQ(played.time, 1.5f);
    EXPECT_TRUE(probe->inputs.empty());
}

TEST_F(ReplayFileTest, RecordedEventsComeBackAtTheirTimesEachReceiverWithItsOwnCopy) {
    // With this set the file's size can be read while the recorder is still open, which the
    // comparison further down needs.
    ConsoleVariables.Set(u"ReplayAutoFlush", u"1");
    auto* recorder = new kxReplayRecorder(u"Replays\\R.kxReplay", context);
    scene.Add(recorder);
    recorder->AddTime(0.25f);
    // RecordEventNow stamps the event with the recorder's time, here 0.25, while RecordEvent takes
    // the time it is given. Ids 0 and 999 belong to no object in the scene.
    EXPECT_TRUE(recorder->RecordEventNow(probe->id, kxCarInputName.id, "abcde", CAR_INPUT_SIZE, 0));
    EXPECT_TRUE(recorder->RecordEvent(0.5f, probe->id, kxCarInputName.id, "fghij", CAR_INPUT_SIZE, 7));
    EXPECT_TRUE(recorder->RecordEvent(0.5f, 0, kxCarInputName.id, "zzzzz", CAR_INPUT_SIZE, 0));
    EXPECT_TRUE(recorder->RecordEvent(0.5f, 999, kxCarInputName.id, "zzzzz", CAR_INPUT_SIZE, 0));
    const std::size_t before = folder.Read("Replays/R.kxReplay").size();
    // A size-0 payload is a 20-byte record; it is not one of the replayed messages.
    EXPECT_TRUE(recorder->RecordEvent(0.75f, probe->id, kxCarInputName.id, nullptr, 0, 0));
    recorder->AddTime(0.75f);
    recorder->Close();
    ConsoleVariables.entries.erase(u"ReplayAutoFlush");
    const std::string bytes = folder.Read("Replays/R.kxReplay");
    // The empty event adds its 20-byte head, and Close adds the final time as 4 bytes.
    EXPECT_EQ(bytes.size(), before + 20 + 4);

    LogCapture log;
    kxReplay& played = Load(bytes);
    // Five events were recorded, but the one with the empty payload is dropped on reading and
    // logged.
    ASSERT_EQ(played.events.size(), 4u);
    EXPECT_FLOAT_EQ(played.events[0].time, 0.25f);
    EXPECT_FLOAT_EQ(played.finalTime, 1.0f);
    EXPECT_TRUE(log.Contains(u"not replayed"));

    // A step delivers what is due at the time it starts with and then moves the time on. The event
    // at 0.25 therefore arrives in the second step, which starts at 0.25.
    played.Step(0.25f); // due: nothing at 0
    EXPECT_TRUE(probe->inputs.empty());
    played.Step(0.25f); // the event at exactly 0.25
    ASSERT_EQ(probe->inputs.size(), 1u);
    EXPECT_EQ(probe->inputs[0].payload, "abcde");
    EXPECT_FLOAT_EQ(probe->inputs[0].time, 0.25f);
    played.Step(0.25f); // the two at 0.5 without a receiver are skipped
    ASSERT_EQ(probe->inputs.size(), 2u);
    EXPECT_EQ(probe->inputs[1].payload, "fghij");
    EXPECT_EQ(probe->inputs[1].flags, 7u);
    // Events without a receiver move the cursor too; otherwise they would block whatever comes
    // after them.
    EXPECT_EQ(played.cursor, 4u);
    // The probe wrote into what it got; the recording is untouched.
    EXPECT_EQ(played.payloads[played.events[0].offset], 'a');
    // Seven steps in all would reach 1.75 s, but the time is held at 1.0 and nothing is delivered
    // twice.
    for (int k = 0; k < 4; ++k) {
        played.Step(0.25f);
    }
    EXPECT_FLOAT_EQ(played.time, 1.0f);
    EXPECT_EQ(probe->inputs.size(), 2u);
}

TEST_F(ReplayFileTest, ShortForeignAndCutOffFiles) {
    const std::string events = ReplayBytes()
                                   .Event(1.0f, 0, kxCarInputName.id, "12345")
                                   .Event(2.0f, 0, kxCarInputName.id, "12345")
                                   .bytes;
    const std::string header = ReplayBytes().Header().bytes;
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t events;
        float finalTime;
        std::uint8_t loop;
        bool logged;
    };
    // Two bytes are missing from the second payload, so that event is lost as a whole and the
    // first one is the last that counts.
    const std::string lastCut = header + events.substr(0, events.size() - 2);
    // Without a usable final time the length is the last event's time plus 5: 2 + 5 = 7, or 1 + 5
    // = 6 when the second event is cut off. Exactly four bytes after the last event are read as
    // the final time, so 9.5 is taken as it stands, while three spare bytes are ignored without a
    // log line.
    for (const Case& c : {
             // The explicit length is needed because the text contains zero bytes, where a plain C
             // string would end.
             Case{"9 bytes", std::string("KX2\0\0\0\0\0\0", 9), 0, 0.0f, 0, false},
             Case{"foreign", "KX3" + header.substr(3) + events, 0, 0.0f, 0, false},
             Case{"header cut", header.substr(0, header.size() - 2), 0, 0.0f, 0, true},
             Case{"no final time", header + events, 2, 7.0f, 1, false},
             Case{"its four final bytes", header + events + ReplayBytes().F32(9.5f).bytes, 2, 9.5f, 1, false},
             Case{"three bytes more", header + events + "abc", 2, 7.0f, 1, false},
             Case{"cut in a payload", lastCut, 1, 6.0f, 1, true},
             Case{"cut in a record head", header + events + std::string(12, '\0'), 2, 7.0f, 1, true},
         }) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        kxReplay& played = Load(c.bytes);
        EXPECT_EQ(played.events.size(), c.events);
        EXPECT_FLOAT_EQ(played.finalTime, c.finalTime);
        EXPECT_EQ(played.loop, c.loop);
        EXPECT_EQ(log.Contains(u"kxReplay"), c.logged);
    }
    // A missing file gives no replay at all, whereas a foreign file gives one without events and
    // with loop 0.
    EXPECT_EQ(MakeReplay(u"Replays\\Missing.kxReplay", context), nullptr);
}

// A length of 0 or less, or no number, is damage: the file plays as one cut off after its last event.
// An event whose time is no number or infinite is skipped; it would hold back every event after it.
TEST_F(ReplayFileTest, DamagedLengthsAndEventTimes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    const std::string header = ReplayBytes().Header().bytes;
    // Makes an input event for the probe, so the number of usable events can be compared with the
    // number of arrivals.
    auto input = [this](float time) {
        return ReplayBytes().Event(time, probe->id, kxCarInputName.id, "12345").bytes;
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t events;
        float finalTime;
        bool logged;
    };
    // A rejected final time falls back to the last usable event plus 5: an event at 1 gives 6, one
    // at 0.5 gives 5.5. An event at -9 would give -4, so the length ends up as 0. Without events
    // the length is 0 too; a stored 0 is then correct and not logged, but a stored -3 is.
    for (const Case& c : {
             Case{"final time 0", header + input(1.0f) + ReplayBytes().F32(0.0f).bytes, 1, 6.0f, true},
             Case{"final time 0 without events", header + ReplayBytes().F32(0.0f).bytes, 0, 0.0f, false},
             Case{"negative final time", header + input(1.0f) + ReplayBytes().F32(-3.0f).bytes, 1, 6.0f,
                  true},
             Case{"negative final time without events", header + ReplayBytes().F32(-3.0f).bytes, 0, 0.0f,
                  true},
             Case{"final time no number", header + input(1.0f) + ReplayBytes().F32(nan).bytes, 1, 6.0f, true},
             Case{"infinite final time", header + input(1.0f) + ReplayBytes().F32(infinity).bytes, 1, 6.0f,
                  true},
             Case{"events before 0", header + input(-9.0f) + ReplayBytes().F32(-9.0f).bytes, 1, 0.0f, true},
             Case{"an event time no number",
                  header + input(nan) + input(0.5f) + ReplayBytes().F32(2.0f).bytes, 1, 2.0f, true},
             Case{"an infinite event time",
                  header + input(infinity) + input(0.5f) + ReplayBytes().F32(2.0f).bytes, 1, 2.0f, true},
             Case{"cut off after an event time no number", header + input(0.5f) + input(nan), 1, 5.5f, true},
         }) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        probe->inputs.clear();
        kxReplay& played = Load(c.bytes);
        EXPECT_EQ(played.events.size(), c.events);
        EXPECT_FLOAT_EQ(played.finalTime, c.finalTime);
        EXPECT_EQ(log.Contains(u"kxReplay"), c.logged);
        // Eight steps cover 2 s, past each usable event, and end exactly on the final time in the
        // cases where that is 2.
        for (int k = 0; k < 8; ++k) {
            played.Step(0.25f);
        }
        EXPECT_EQ(probe->inputs.size(), c.events) << "every usable event is delivered";
        EXPECT_GE(played.time, 0.0f);
        // The frame that reached the end shows it first.
        EXPECT_FALSE(played.LoopEnded() && played.restartRequested == 0);
        // A new frame has to start before LoopEnded may report the end. With final time 2 it then
        // returns true; with 6 the replay is still running, and with 0 it stays false, because
        // otherwise the replay would restart at each frame.
        played.StartFrame();
        // The end of a replay of length 0 is its start: nothing to loop back to.
        EXPECT_EQ(played.LoopEnded(), played.finalTime > 0.0f && played.time == played.finalTime);
    }
}

TEST_F(ReplayFileTest, ACraftedFileReachesNoOtherHandlerAndNoCountReadsPastTheEnd) {
    const std::string dumpLoad(44, '\x7f');
    {
        LogCapture log;
        kxReplay& played = Load(ReplayBytes()
                                    .Header()
                                    .Event(0.0f, probe->id, kxSerializeLoadName.id, dumpLoad)
                                    .Event(0.0f, probe->id, kxSerializeLoadName.id, dumpLoad)
                                    .Event(0.0f, probe->id, kxCarInputName.id, "123456")
                                    .Event(0.0f, probe->id, kxCarInputName.id, "12345")
                                    .F32(1.0f)
                                    .bytes);
        // The four events are due at time 0, so one step is enough. The two dump loads are not a
        // message that may be replayed, and the six-byte input has the wrong size; only the
        // five-byte input arrives.
        played.Step(0.1f);
        EXPECT_EQ(probe->loads, 0);
        ASSERT_EQ(probe->inputs.size(), 1u);
        EXPECT_EQ(probe->inputs[0].payload, "12345");
        int lines = 0;
        for (const WString& line : log.lines) {
            lines += line.find(u"not replayed") != WString::npos ? 1 : 0;
        }
        // Three events were dropped, yet the log gets one line for them all, so a file full of
        // such events cannot flood it.
        EXPECT_EQ(lines, 1);
    }
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t scripts;
        std::size_t events;
    };
    // Four bytes of 0xFF, used where the reader expects a length or a count. It has to compare the
    // value with the bytes that are left before it reads or reserves anything.
    const std::string huge = ReplayBytes().U32(0xFFFFFFFFu).bytes;
    // Counts beyond the end of the file stop the reading. In the event case the script and the
    // first event were complete and stay, while the second event claims a huge size with five
    // bytes behind it and is dropped. Absolute, rooted and climbing script paths are refused
    // together with the rest of the file.
    for (const Case& c : {
             Case{"script count", ReplayBytes().Start().U32(0x7FFFFFFFu).bytes + std::string(64, 'a'), 0, 0},
             Case{"script length", ReplayBytes().Start().U32(1).bytes + huge + "Scripts", 0, 0},
             Case{"slot count",
                  ReplayBytes().Start().U32(0).U32(0).U32(0).bytes + huge + std::string(600, 'a'), 0, 0},
             Case{"event size",
                  ReplayBytes()
                          .Header({"Scripts\\A.kxScript"})
                          .Event(0.5f, 1, kxCarInputName.id, "12345")
                          .F32(0.5f)
                          .U32(1)
                          .U32(kxCarInputName.id)
                          .U32(0)
                          .bytes +
                      huge + "12345",
                  1, 1},
             Case{"an absolute script", ReplayBytes().Header({"C:\\Scripts\\A.kxScript"}).F32(1.0f).bytes, 0,
                  0},
             Case{"a rooted script", ReplayBytes().Header({"\\Scripts\\A.kxScript"}).F32(1.0f).bytes, 0, 0},
             Case{"a climbing script", ReplayBytes().Header({"Scripts\\..\\..\\A.kxScript"}).F32(1.0f).bytes,
                  0, 0},
         }) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        kxReplay& played = Load(c.bytes);
        EXPECT_EQ(played.scripts.size(), c.scripts);
        EXPECT_EQ(played.events.size(), c.events);
        EXPECT_TRUE(log.Contains(u"kxReplay"));
    }
}

TEST_F(ReplayFileTest, AFileThatCannotBeWrittenMakesRecordEventFalseLoggedOnce) {
    // A plain file takes the name the recorder needs for its folder, so opening the replay file
    // has to fail.
    folder.Write("Blocked", "a file where a folder should be");
    LogCapture log;
    kxReplayRecorder recorder(u"Blocked\\R.kxReplay", context);
    // The failure shows up as false from both calls, and the log gets one line, not one for each
    // event.
    EXPECT_FALSE(recorder.RecordEvent(0.0f, 1, kxCarInputName.id, "12345", CAR_INPUT_SIZE, 0));
    EXPECT_FALSE(recorder.RecordEventNow(1, kxCarInputName.id, "12345", CAR_INPUT_SIZE, 0));
    recorder.Close();
    int lines = 0;
    for (const WString& line : log.lines) {
        lines += line.find(u"cannot be written") != WString::npos ? 1 : 0;
    }
    EXPECT_EQ(lines, 1);
}

// ReplayRestarting at each mission start.
std::vector<int>& RestartingAtStarts() {
    // A function-local static outlives the single tests. It has to, because the step that writes
    // into it stays registered once a test has added it.
    static std::vector<int> seen;
    return seen;
}
void NoteRestarting() {
    // Notes the flag's value at the moment of the start, since it is back to 0 by the time a test
    // could look.
    RestartingAtStarts().push_back(ReplayRestarting);
}
// From here on each mission start is noted; the notes so far are cleared.
void NoteMissionStarts() {
    // The step is registered once for the whole program run; a second registration would note each
    // start twice.
    static bool registered = false;
    if (!registered) {
        registered = true;
        RegisterMissionStartStep(NoteRestarting);
    }
    RestartingAtStarts().clear();
}

// A server link that notes its closing.
class ClosingServer : public NetServerLink {
public:
    // Keeps a reference, so the flag must outlive the link. A copy would be lost when the link is
    // destroyed.
    explicit ClosingServer(bool& closedFlag) : closed(closedFlag) {}
    void Tick(float, bool) override {}
    NetSpace* CreateSpace(MessageHandler&) override { return nullptr; }
    std::vector<std::uint32_t> Connections() const override { return {}; }
    void FlushConnection(std::uint32_t) override {}
    void AdmitMessage(std::uint32_t, std::uint32_t, NameId) override {}
    void Close() override { closed = true; }
    bool& closed;
};

class ReplayGameTest : public GameFixture {
protected:
    void SetUp() override {
        GameFixture::SetUp();
        RegisterReplaySubsystem();
        // The flow service has to be registered before GetGameFlow is used to create the root.
        RegisterGameFlowService();
        // With this set, StartGame leaves a recorder in the root, which the tests pick up from
        // there.
        ConsoleVariables.Set(u"RecordReplay", u"1");
        WriteKeyMission(u"Scripts\\Key.kxScript");
        root = static_cast<kxGameRoot*>(GetGameFlow()->CreateGameRoot());
    }
    void TearDown() override {
        // The game is deleted while the flow service is still registered, because the call goes
        // through it.
        GetGameFlow()->DeleteCurrentGame();
        RegisterGameFlow(nullptr);
        // The fake keyboard is a local of the test body and is gone by now, so the pointer to it
        // must not stay.
        Engine.input = nullptr;
        GameFixture::TearDown();
    }

    // A start trigger arming a key trigger, which fires a count trigger.
    void WriteKeyMission(const WString& path) {
        // A scratch scene, used just to write the mission file; the game reads its own objects
        // from that file later.
        TestScene scene;
        auto* start = new kxStartTrigger();
        auto* key = new kxKeyTrigger();
        auto* count = new kxCountTrigger();
        scene.Add(start);
        scene.Add(key);
        scene.Add(count);
        start->MapPath = DEMO_WORLD;
        // Targets are ids, so the links are made after Add has put the objects in the scene. They
        // also carry the key and count triggers into the file, as WriteOne is given the start
        // trigger alone.
        start->targets = {key->id};
        key->targets = {count->id};
        SerialWriter writer;
        writer.scene = &scene;
        ASSERT_TRUE(writer.WriteOne(path, start->id));
    }
    // Looks the trigger up at each call instead of keeping a pointer, because a restart or a seek
    // back replaces the mission's objects.
    kxKeyTrigger* Key() { return static_cast<kxKeyTrigger*>(root->scene->FindByClass(kxKeyTriggerName.id)); }
    kxCountTrigger* Count() {
        return static_cast<kxCountTrigger*>(root->scene->FindByClass(kxCountTriggerName.id));
    }
    void Frames(int count) {
        for (int k = 0; k < count; ++k) {
            root->game->Update(STEP);
        }
    }

    kxGameRoot* root = nullptr;
};

TEST_F(ReplayGameTest, FinishPlaysTheRecordingAndSeekMovesThroughItWithReloads) {
    NoteMissionStarts();
    ASSERT_TRUE(root->StartGame(u"Scripts\\Key.kxScript", true, true, true));
    auto* recorder = dynamic_cast<kxReplayRecorder*>(root->recorder);
    ASSERT_NE(recorder, nullptr);
    // The recorder's id lies below the range that starts at SCRIPT_FIRST_ID, so it takes none of
    // the ids from there.
    EXPECT_LT(recorder->id, kxGameContext::SCRIPT_FIRST_ID);
    Frames(75);
    const float fired = recorder->Time();
    kxKeyTriggerFire fire;
    fire.time = fired;
    // The key trigger is fired by message, without a keyboard. The recorder takes this up as the
    // single event expected in the replay.
    Key()->HandleMessage(kxKeyTriggerFireName.id, &fire, sizeof fire, 0);
    EXPECT_EQ(Count()->Count, 1);
    Frames(75);
    // Declared outside the link, because Finish destroys the server and the flag is read after
    // that.
    bool serverClosed = false;
    root->server = std::make_unique<ClosingServer>(serverClosed);

    kxReplay* replay = recorder->Finish(*root);
    EXPECT_TRUE(serverClosed);
    EXPECT_EQ(root->server, nullptr);
    EXPECT_EQ(root->recorder, nullptr);
    ASSERT_EQ(root->replay, replay);
    ASSERT_EQ(replay->events.size(), 1u);
    EXPECT_FLOAT_EQ(replay->events[0].time, fired);
    EXPECT_EQ(replay->scripts, (std::vector<WString>{u"Scripts\\Key.kxScript"}));
    EXPECT_EQ(Count()->Count, 0) << "restarted: the mission is read again";
    // The settings pre-read fires the start trigger too.
    EXPECT_EQ(RestartingAtStarts(), (std::vector<int>{0, 0, 1, 1})) << "raised while the replay reloads";
    EXPECT_EQ(ReplayRestarting, 0);
    EXPECT_EQ(replay->time, 0.0f);
    // With loop 0, seeking to the end stays there and does not start the mission again.
    replay->loop = 0;

    // Past the end: one update to the final time, the firing delivered on the way.
    replay->Seek(100.0f);
    EXPECT_FLOAT_EQ(replay->time, replay->finalTime);
    EXPECT_EQ(Count()->Count, 1);
    // Back: a reload, then one update.
    replay->Seek(0.5f);
    // The tolerance is one and a half steps, since the time after a seek lands on a step and not
    // exactly on 0.5.
    EXPECT_NEAR(replay->time, 0.5f, 1.5f * STEP) << "the world runs whole fixed steps";
    EXPECT_EQ(Count()->Count, 0);
    EXPECT_EQ(ReplayRestarting, 0);
    // Holds the time at which the delivering frame began. That time must equal the recorded one,
    // which shows that the firing is neither early nor late after a seek back. The check against
    // the final time ends the loop if the firing does not come.
    float before = 0.0f;
    while (Count()->Count == 0 && replay->time < replay->finalTime) {
        before = replay->time;
        Frames(1);
    }
    EXPECT_EQ(Count()->Count, 1);
    EXPECT_FLOAT_EQ(before, fired);

    // Loop cleared: the end holds until input comes; then the next step restarts it.
    replay->Seek(100.0f);
    // Three more frames at the end change nothing while loop is 0 and no input has come.
    Frames(3);
    EXPECT_FLOAT_EQ(replay->time, replay->finalTime);
    replay->HandleMessage(kxUserInputName.id, nullptr, 0, 0);
    Frames(1);
    // A time near 0 shows the restart, and the count of 0 shows that the mission was read again
    // too.
    EXPECT_LT(replay->time, 0.1f);
    EXPECT_EQ(Count()->Count, 0);
    // Loop set: the frame at the end shows it, and the next one starts again.
    replay->loop = 1;
    replay->Seek(100.0f);
    EXPECT_FLOAT_EQ(replay->time, replay->finalTime);
    Frames(1);
    EXPECT_LT(replay->time, 0.1f);
}

// Damaged replays of the key mission played through StartReplay: none rebuilds its game at every frame,
// the key firing after an event without a usable time still comes, and a file without player slots
// leaves the root's slots as they were (emptied, the next race would make no cars).
TEST_F(ReplayGameTest, DamagedReplaysPlayWithoutRebuildingEachFrameAndKeepTheSlots) {
    ASSERT_TRUE(root->StartGame(u"Scripts\\Key.kxScript", true, true, true));
    ASSERT_NE(Key(), nullptr);
    // The crafted events address the key trigger by id, so the mission is started once to learn
    // it. The same id has to be valid again when the replay loads that mission.
    const std::uint32_t keyId = Key()->id;
    root->slots.resize(2);
    root->slots[0].name = u"Ann";
    root->slots[1].name = u"Bo";
    const std::string header = ReplayBytes().Header({"Scripts\\Key.kxScript"}).bytes;
    // The payload is the firing time as four bytes, the same value as the event's own time.
    auto fire = [keyId](float time) {
        return ReplayBytes().Event(time, keyId, kxKeyTriggerFireName.id, ReplayBytes().F32(time).bytes).bytes;
    };
    auto end = [](float time) { return ReplayBytes().F32(time).bytes; };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::string bytes;
        bool fired;
    };
    // With a rejected final time and an event at 0.1, the replay lasts 5.1 s, so 20 frames fire
    // the key without reaching the end. Without events the length is 0, and then the end must not
    // ask for a restart.
    for (const Case& c : {
             Case{"final time 0", header + fire(0.1f) + end(0.0f), true},
             Case{"final time 0 without events", header + end(0.0f), false},
             Case{"negative final time", header + fire(0.1f) + end(-3.0f), true},
             Case{"negative final time without events", header + end(-3.0f), false},
             Case{"an event time no number", header + fire(nan) + fire(0.1f) + end(2.0f), true},
             Case{"cut off after an event time no number", header + fire(0.1f) + fire(nan), true},
         }) {
        SCOPED_TRACE(c.name);
        folder.Write("Replays/Damaged.kxReplay", c.bytes);
        ASSERT_EQ(StartReplay(u"Replays\\Damaged.kxReplay"), static_cast<GameRoot*>(root));
        auto* replay = dynamic_cast<kxReplay*>(root->replay);
        ASSERT_NE(replay, nullptr);
        // The notes are cleared after StartReplay, so its own mission start is not counted as a
        // rebuild.
        NoteMissionStarts();
        Frames(20);
        EXPECT_TRUE(RestartingAtStarts().empty()) << RestartingAtStarts().size() << " rebuilds";
        ASSERT_NE(Count(), nullptr);
        EXPECT_EQ(Count()->Count, c.fired ? 1 : 0);
        ASSERT_EQ(root->slots.size(), 2u);
        EXPECT_EQ(root->slots[0].name, u"Ann");
        EXPECT_EQ(root->slots[1].name, u"Bo");
    }
}

TEST_F(ReplayGameTest, ARecordingWithoutEventsEndedByAnotherWorldKeepsItsScripts) {
    WriteMission(u"Scripts\\Far.kxScript", COPY_WORLD);
    root->replayName = u"First";
    ASSERT_TRUE(root->StartGame(u"Scripts\\Key.kxScript", true, true, true));
    auto* recorder = dynamic_cast<kxReplayRecorder*>(root->recorder);
    ASSERT_NE(recorder, nullptr);
    // The name is copied because the second StartGame ends this recording, and the recorder is not
    // to be used after that.
    const WString file = recorder->fileName;
    EXPECT_EQ(file, u"First.kxReplay");
    Frames(10);
    root->replayName = u"Second";
    // Starting a mission in another world closes the first file. Its header must be written even
    // though no event was ever recorded.
    ASSERT_TRUE(root->StartGame(u"Scripts\\Far.kxScript", true, true, true));
    ASSERT_NE(root->recorder, nullptr);

    // The file is read into a context of its own, so that loading it does not touch the running
    // game's state.
    kxGameContext other;
    kxReplay played(file, other);
    EXPECT_EQ(played.scripts, (std::vector<WString>{u"Scripts\\Key.kxScript"}));
    // The tolerance allows for the rounding that ten added float steps bring.
    EXPECT_NEAR(played.finalTime, 10 * STEP, 1e-4f);
}

// The intro skipped with Space before its text: the replay skips it at the same time, so the text,
// which its timer would show at 1.5 s, never shows in either.
TEST_F(ReplayGameTest, TheIntroSkippedWithSpaceIsSkippedAtTheSameTimeThroughLoadReplay) {
    // LOADREPLAY; the command set-up also mutes the game's sound groups, which other tests read.
    const float volumes[3] = {MainVolumeGroup.value, EntityVolumeGroup.value, FadeVolumeGroup.value};
    RegisterGameCommands();
    // Puts back the volumes saved before the command set-up.
    MainVolumeGroup.SetValue(volumes[0]);
    EntityVolumeGroup.SetValue(volumes[1]);
    FadeVolumeGroup.SetValue(volumes[2]);
    FakeKeyInput keys;
    Engine.input = &keys;
    // The intro runs in the world the mission before it loaded, as from the menu.
    ASSERT_TRUE(root->StartGame(u"Scripts\\Key.kxScript", true, true, true));
    ASSERT_TRUE(root->StartGame(u"Scripts\\Demo\\Intro.kxScript", true, true, true));
    auto* recorder = dynamic_cast<kxReplayRecorder*>(root->recorder);
    ASSERT_NE(recorder, nullptr);
    const WString file = recorder->fileName;
    // Both checks go through root at each call, because LOADREPLAY builds the game anew and a kept
    // pointer would be stale.
    auto messagesShown = [this] { return !root->game->scriptGame->messages.empty(); };
    auto armed = [this] { return Key() != nullptr && Key()->Armed != 0; };
    // Two seconds: past the text's time.
    const int textFrames = static_cast<int>(2.0f / STEP);

    Frames(40);
    EXPECT_TRUE(armed());
    // Taken before the frame that sees the key, since the firing is recorded with the time at
    // which that frame starts.
    const float pressed = recorder->Time();
    keys.down = {57};
    Frames(1);
    // Released after one frame, so that the recording holds a single press.
    keys.down.clear();
    EXPECT_FALSE(armed());
    Frames(textFrames);
    EXPECT_FALSE(messagesShown()) << "skipped before its text";

    // The command takes the name without its extension; ".kxReplay" has 9 characters.
    ASSERT_TRUE(Engine.ExecuteCommand(u"LOADREPLAY", file.substr(0, file.size() - 9)));
    auto* replay = dynamic_cast<kxReplay*>(root->replay);
    ASSERT_NE(replay, nullptr);
    ASSERT_EQ(replay->events.size(), 1u);
    EXPECT_EQ(replay->events[0].message, kxKeyTriggerFireName.id);
    EXPECT_FLOAT_EQ(replay->events[0].time, pressed);
    EXPECT_EQ(root->recorder, nullptr) << "a replay records nothing";
    EXPECT_TRUE(armed());

    keys.down = {57}; // the keyboard is ignored while a replay plays
    // The same 40 frames as in the recording bring the time exactly to the press. The event is due
    // there, but it is delivered by the following frame, so the trigger is still armed.
    Frames(40);
    keys.down.clear();
    EXPECT_TRUE(armed());
    EXPECT_FLOAT_EQ(replay->time, pressed);
    Frames(1);
    EXPECT_FALSE(armed()) << "the recorded Space";
    Frames(textFrames);
    EXPECT_FALSE(messagesShown()) << "the replayed skip stopped the text too";
    // The intro's end opened the main menu.
    FreeMenus();
    ShutdownMusicWorker();
}

} // namespace
