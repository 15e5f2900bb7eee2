/*
 * Pins down the profile file from three sides: the bytes a save writes, what a read makes of them,
 * and what is left on disk when either goes wrong. The cases put small career scripts in the
 * fixture's folder, build a profile with Make() or Filled(), save it, and often call Make() again
 * so that the same path is read back. Only one profile is current at a time, so a second Make()
 * replaces the first and references into the old one must not be used after it. ProfileBytes() and
 * ReadProfileBytes() do the same work in memory, without the file.
 */
#include "frontend/career/ProfileFile.h"

#include "frontend/career/CareerProfile.h"
#include "frontend/career/CareerXml.h"
#include "frontend/career/tests/CareerFixture.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Little-endian pieces of an expected file, written by hand.
std::string U32(std::uint32_t v) {
    // The braces pass four separate chars, so zero bytes count towards the length; a C string
    // would end at the first one. U32(65) gives 41 00 00 00 in hex.
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
}
// The length word counts 16-bit units, not bytes: "AI" becomes 02 00 00 00 41 00 49 00, eight
// bytes in all. The high byte is a fixed zero, so this holds for ASCII input only.
std::string Wide(const std::string& ascii) {
    std::string out = U32(static_cast<std::uint32_t>(ascii.size()));
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// The three names cover the three cases of a car name in the file: plain ASCII, a letter within
// Latin-1 (U+00E9) and one just above it (U+0100). "Demo" has two types so that type 1 is a valid
// choice for it.
const char* CARS = "<Root><Car Name=\"Demo\"><Type Name=\"DemoA\"/><Type Name=\"DemoB\"/></Car>"
                   "<Car Name=\"D\xC3\xA9mo\"/><Car Name=\"Cop\xC4\x80\"/></Root>";
// The third race has a script but no name of its own, so a saved entry for it has nothing to be
// found by.
const char* RACES =
    "<Root><Race Name=\"Sprint\"/><Race Name=\"Circuit\"/><Race><Script Name=\"Loose\"/></Race>"
    "</Root>";
// One career race but two network races and another ghost race, so a mix-up between the lists
// shows in their sizes or entries.
const char* AVAILABLE = "<Root><AvailableMoney Value=\"10000\"/><AvailableCar Name=\"Demo\"/>"
                        "<AvailableRace Name=\"Sprint\"/><AvailableGhostRace Name=\"Circuit\"/>"
                        "<AvailableMPRace Name=\"Sprint\"/><AvailableMPRace Name=\"Circuit\"/></Root>";

class ProfileFileTest : public CareerFixture {
protected:
    // The scripts have to be in place before the first Make(), because a new profile takes its
    // cars, races and starting money from them.
    void SetUp() override {
        CareerFixture::SetUp();
        Script("Cars.XML", CARS);
        Script("Races.XML", RACES);
        Script("Available.XML", AVAILABLE);
    }
    // Reads the file at this path if there is one and otherwise starts a new profile. A dirty
    // profile is written out before it is replaced.
    CareerProfile& Make(const WString& path = u"Misc\\Default.KRS") {
        RecreateProfile(path);
        return *CurrentProfile();
    }
    // A profile with something in every list.
    CareerProfile& Filled() {
        CareerProfile& p = Make();
        p.difficulty = 2;
        p.playerName = u"J\u00f6rg \u0141"; // a wide name keeps every unit
        // This reference is only good until the push_back below, which may move the vector's
        // elements, so the first car is filled in completely before the second is added.
        OwnedCar& owned = p.ownedCars.emplace_back();
        owned.car = &p.cars[1];
        owned.type = 0;
        owned.setup.value79 = 2;
        owned.setup.scales103[0] = 0.25f;
        p.ownedCars.push_back({&p.cars[0], 1, ControlBlock(false)});
        p.currentCar = 1;
        // Available.XML has already listed "Demo", so this car becomes entry 1 and the list has
        // two.
        p.availableCars.push_back(&p.cars[1]);
        p.careerRaces[0].starts = 3;
        p.careerRaces[0].wins = 1;
        p.careerRaces[0].bestTrackTime = 61.5f;
        p.careerRaces[0].bestLapTime = 20.25f;
        p.careerRaces[0].ghostName = u"Gh\u00e9";
        p.careerRaces[0].ghostTrackTime = 60.0f;
        // Adds the second career race. Nothing else here sets currentRace, which the round trip
        // expects to be "Circuit".
        p.UnlockRace(u"Circuit");
        p.raceListPosition = 4;
        p.activeShopCar = &p.cars[1];
        p.shopListPosition = 5;
        p.ownedListPosition = 6;
        p.opponents[3].name = u"Zo\u00eb";
        p.opponents[3].car = 1;
        p.opponents[3].skin = 2;
        p.opponents[3].skill = -3;
        p.opponents[3].enabled = 0;
        p.opponentListPositions[4] = 1.5f;
        return p;
    }
    // The game's path Misc\Default.KRS is Misc/Default.KRS on disk, hence the forward slash.
    std::string FileBytes(const std::string& relative = "Misc/Default.KRS") { return folder.Read(relative); }
};

TEST_F(ProfileFileTest, EmptyProfileIs188GoldenBytes) {
    // A new profile is not empty: the scripts give it money, a car and a race, so these are
    // cleared to bring the list counts to zero.
    CareerProfile& p = Make();
    p.playerName.clear();
    p.money = 0;
    p.availableCars.clear();
    p.careerRaces.clear();
    p.activeShopCar = nullptr;
    ASSERT_TRUE(SaveCurrentProfile());
    std::string expected = "KX2" + U32(65) + U32(1) + U32(0) + U32(0) /* name */ + U32(0) + U32(0) + U32(0) +
                           U32(0) + U32(0) /* counts */ + U32(0) + U32(0) + U32(0) + U32(0) + U32(0) + U32(0);
    // Each default opponent takes 25 bytes: 8 for the name, three words, one flag byte and a last
    // word. The part before them is 63 bytes, and 63 + 5 * 25 = 188.
    for (int i = 0; i < 5; ++i) {
        expected += Wide("AI") + U32(0) + U32(0) + U32(0) + std::string(1, '\x01') + U32(0);
    }
    ASSERT_EQ(expected.size(), 188u);
    EXPECT_EQ(FileBytes(), expected);
    // The save goes through a temporary file, which must not be left behind once it has succeeded.
    EXPECT_FALSE(folder.Exists("Misc/Default.KRS.tmp"));
}

TEST_F(ProfileFileTest, RoundTripKeepsEverySavedField) {
    CareerProfile& written = Filled();
    ASSERT_TRUE(SaveCurrentProfile());
    const std::string bytes = FileBytes();
    CareerProfile& p = Make();
    EXPECT_EQ(p.difficulty, 2);
    EXPECT_EQ(p.playerName, u"J\u00f6rg \u0141");
    EXPECT_EQ(p.money, 10000);
    ASSERT_EQ(p.ownedCars.size(), 2u);
    // The pointer is compared with the new profile's own car list: the file holds names, and the
    // reader looks them up again.
    EXPECT_EQ(p.ownedCars[0].car, &p.cars[1]) << "a Latin-1 car name reads back equal";
    EXPECT_EQ(p.ownedCars[0].setup.value79, 2u);
    EXPECT_EQ(p.ownedCars[0].setup.scales103[0], 0.25f);
    EXPECT_EQ(p.ownedCars[1].type, 1u);
    EXPECT_EQ(p.currentCar, 1);
    ASSERT_EQ(p.availableCars.size(), 2u);
    EXPECT_EQ(p.availableCars[1], &p.cars[1]);
    ASSERT_EQ(p.careerRaces.size(), 2u);
    EXPECT_EQ(p.careerRaces[0].race, &p.races[0]);
    EXPECT_EQ(p.careerRaces[0].starts, 3u);
    EXPECT_EQ(p.careerRaces[0].wins, 1u);
    EXPECT_EQ(p.careerRaces[0].bestTrackTime, 61.5f);
    EXPECT_EQ(p.careerRaces[0].bestLapTime, 20.25f);
    EXPECT_EQ(p.careerRaces[0].ghostName, u"Gh\u00e9");
    EXPECT_EQ(p.careerRaces[1].race, &p.races[1]);
    EXPECT_EQ(ToNarrow(p.currentRace), "Circuit");
    EXPECT_EQ(p.raceListPosition, 4);
    EXPECT_EQ(p.activeShopCar, &p.cars[1]);
    EXPECT_EQ(p.shopListPosition, 5);
    EXPECT_EQ(p.ownedListPosition, 6);
    EXPECT_EQ(p.opponents[3].name, u"Zo\u00eb");
    EXPECT_EQ(p.opponents[3].skill, -3);
    EXPECT_EQ(p.opponents[3].enabled, 0);
    EXPECT_EQ(p.opponentListPositions[4], 1.5f);
    // The ghost and multiplayer races come from Available.XML again.
    ASSERT_EQ(p.ghostRaces.size(), 1u);
    EXPECT_EQ(p.ghostRaces[0].race, &p.races[1]);
    EXPECT_EQ(p.mpRaces.size(), 2u);
    // Writing the profile again covers the saved fields that are not compared one by one above.
    EXPECT_EQ(ProfileBytes(p), bytes);
    (void)written;
}

// The network races are not in the file: a profile saved while the shipped list named the career races
// for network games reads back with the shipped list's network races of today.
TEST_F(ProfileFileTest, ASavedProfileTakesTheShippedNetworkRacesWhenRead) {
    CareerProfile& old = Make();
    ASSERT_EQ(old.mpRaces.size(), 2u);
    EXPECT_EQ(ToNarrow(RaceDisplayName(*old.mpRaces[0].race)), "Sprint");
    ASSERT_TRUE(SaveCurrentProfile());
    // Only the scripts change between the save and the read; the profile file stays as it was.
    for (const char* script : {"Cars.XML", "Races.XML", "Available.XML"}) {
        Script(script, SourceFile(std::string("Scripts/") + script));
    }
    CareerProfile& read = Make();
    EXPECT_EQ(ToNarrow(read.playerName), "Player");
    std::vector<std::string> names;
    for (const RaceProgress& entry : read.mpRaces) {
        names.push_back(ToNarrow(RaceDisplayName(*entry.race)));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"NetSprint", "NetCircuit"}));
}

TEST_F(ProfileFileTest, NamesAboveLatin1AndUnnamedRacesDoNotReadBackEqual) {
    CareerProfile& p = Make();
    p.ownedCars.push_back({&p.cars[2], 0, ControlBlock(false)}); // "CopĀ": U+0100 keeps its low byte
    RaceProgress unnamed;                                        // a race without a name
    unnamed.race = &p.races[2];
    p.careerRaces.push_back(unnamed);
    p.activeShopCar = nullptr;
    ASSERT_TRUE(SaveCurrentProfile());
    CareerProfile& read = Make();
    ASSERT_EQ(read.ownedCars.size(), 1u);
    // The entry stays in the list with a null car, so code that walks ownedCars has to expect one.
    EXPECT_EQ(read.ownedCars[0].car, nullptr);
    ASSERT_EQ(read.careerRaces.size(), 2u);
    // Unlike a car, a race that is not found reads back as a non-null pointer to the invalid race.
    EXPECT_TRUE(IsInvalidRace(*read.careerRaces[1].race));
    EXPECT_EQ(read.activeShopCar, nullptr);
}

TEST_F(ProfileFileTest, NamingRule) {
    EXPECT_EQ(ToNarrow(NewProfilePath(u"Ann")), "Misc\\Ann.KRS");
    folder.Write("Misc/Ann.KRS", "x");
    EXPECT_EQ(ToNarrow(NewProfilePath(u"Ann")), "Misc\\Ann_2.KRS");
    folder.Write("Misc/Ann_2.KRS", "x");
    EXPECT_EQ(ToNarrow(NewProfilePath(u"ann")), "Misc\\ann_3.KRS") << "names ignore case";
    // With Ann and Ann_2 already there, this takes every remaining name up to Ann_99, the last one
    // tried. NewProfilePath() only picks a name and creates no file, so the loop has to write
    // them.
    for (int n = 3; n <= 99; ++n) {
        folder.Write("Misc/Ann_" + std::to_string(n) + ".KRS", "x");
    }
    LogCapture log;
    EXPECT_TRUE(NewProfilePath(u"Ann").empty());
    EXPECT_TRUE(log.Contains("Ann_99.KRS is taken"));
    EXPECT_EQ(ToNarrow(NewProfilePath(u"a/../x")), "Misc\\a_.._x.KRS");
    // Dots at the start are replaced along with the backslash, giving three underscores, while the
    // dots inside "a_.._x" above are kept.
    EXPECT_EQ(ToNarrow(NewProfilePath(u"..\\up")), "Misc\\___up.KRS");
    EXPECT_EQ(ToNarrow(NewProfilePath(u"C:*?\"<>|\t")), "Misc\\C________.KRS");
}

// One refused file: its bytes, and what the log must say.
struct BadFile {
    const char* name;
    std::string bytes;
};

TEST_F(ProfileFileTest, BadFilesAreKeptAsideAndTheProfileStartsNew) {
    Filled();
    ASSERT_TRUE(SaveCurrentProfile());
    const std::string good = FileBytes();
    std::string version2 = good;
    // Byte 7 is the low byte of the version word, after three tag bytes and the four-byte format
    // word.
    version2[7] = 2;
    // The first 15 bytes are the tag and three words. An empty name and two more words follow,
    // then a count far larger than the 64 bytes put after it could hold.
    std::string hugeCount = good.substr(0, 15) + Wide("") + U32(0) + U32(0) + U32(0x80000000u);
    std::vector<BadFile> files = {{"nine bytes", good.substr(0, 9)},
                                  {"tag", "KY2" + good.substr(3)},
                                  {"version 2", version2},
                                  {"count of 2^31", hugeCount + std::string(64, '\0')}};
    // Cut in the header, the name, an owned car's set-up, a race's ghost name, the fifth opponent, and
    // one byte short.
    for (std::size_t cut :
         std::vector<std::size_t>{10, 16, 40, 300, good.size() - 130, good.size() - 20, good.size() - 1}) {
        files.push_back({"cut", good.substr(0, cut)});
    }
    for (const BadFile& bad : files) {
        SCOPED_TRACE(std::string(bad.name) + " " + std::to_string(bad.bytes.size()));
        FreeCurrentProfile();
        // With the name .bad free again, each round finds its copy there; otherwise it would go to
        // .bad2, as at the end.
        std::filesystem::remove(folder.path + "/Misc/Default.KRS.bad");
        folder.Write("Misc/Default.KRS", bad.bytes);
        LogCapture log;
        CareerProfile& p = Make();
        EXPECT_EQ(ToNarrow(p.playerName), "Player");
        EXPECT_EQ(p.money, 10000);
        EXPECT_TRUE(p.ownedCars.empty());
        EXPECT_EQ(FileBytes("Misc/Default.KRS.bad"), bad.bytes) << "kept byte for byte";
        // The bad file is moved, not copied, and the new profile is not written until something
        // saves it.
        EXPECT_FALSE(folder.Exists("Misc/Default.KRS"));
        EXPECT_TRUE(log.Contains("Profile is invalid"));
        EXPECT_TRUE(log.Contains("kept as"));
    }
    // A second bad file does not replace the first one kept.
    FreeCurrentProfile();
    folder.Write("Misc/Default.KRS", "bad");
    Make();
    EXPECT_EQ(FileBytes("Misc/Default.KRS.bad2"), "bad");
    EXPECT_FALSE(FileBytes("Misc/Default.KRS.bad").empty());
}

TEST_F(ProfileFileTest, EveryCutIsRefusedAndChangesNothing) {
    Filled();
    // Taken before Make() below, which replaces the filled profile.
    const std::string good = ProfileBytes(*CurrentProfile());
    CareerProfile& p = Make(u"Misc\\Other.KRS");
    const std::string before = ProfileBytes(p);
    LogCapture log;
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        ASSERT_FALSE(ReadProfileBytes(p, good.substr(0, cut))) << cut;
    }
    // A reader that stored fields as it went would fail here, since the longer cuts hold many
    // valid fields before the end.
    EXPECT_EQ(ProfileBytes(p), before);
    EXPECT_TRUE(ReadProfileBytes(p, good));
    EXPECT_EQ(ProfileBytes(p), good);
}

TEST_F(ProfileFileTest, AnyFormatWordIsAccepted) {
    Filled();
    ASSERT_TRUE(SaveCurrentProfile());
    std::string bytes = FileBytes();
    // Bytes 3 and 6 are the first and last of the format word, so both ends of it change while the
    // tag and version stay valid.
    bytes[3] = '\x7F';
    bytes[6] = '\x80';
    folder.Write("Misc/Default.KRS", bytes);
    EXPECT_EQ(Make().difficulty, 2);
}

TEST_F(ProfileFileTest, UnwritableFileKeepsTheOldBytesAndSavesOnceWritable) {
    CareerProfile& p = Make();
    ASSERT_TRUE(SaveCurrentProfile());
    const std::string old = FileBytes();
    // Running as root, a folder's mode does not stop a write: the temporary's name is taken instead.
    std::filesystem::create_directories(folder.path + "/Misc/Default.KRS.tmp");
    p.money = 77;
    {
        LogCapture log;
        EXPECT_FALSE(SaveCurrentProfile());
        EXPECT_TRUE(log.Contains("Could not save"));
    }
    EXPECT_EQ(FileBytes(), old);
    MarkProfileDirty();
    std::filesystem::remove(folder.path + "/Misc/Default.KRS.tmp");
    // 0.6 seconds is past the half-second delay, so the save falls due in this one call.
    RunDeferredSave(0.6f);
    EXPECT_NE(FileBytes(), old);
    EXPECT_EQ(Make().money, 77);
}

TEST_F(ProfileFileTest, DeferredSaveWritesWithinHalfASecondAndBeforeReplacement) {
    CareerProfile& p = Make();
    ASSERT_TRUE(SaveCurrentProfile());
    const std::string saved = FileBytes();
    p.money = 5;
    MarkProfileDirty();
    RunDeferredSave(0.3f);
    EXPECT_EQ(FileBytes(), saved);
    MarkProfileDirty(); // a second change does not put the save off
    // 0.3 + 0.25 = 0.55 seconds since the first mark, but only 0.25 since the second. The file
    // changes only if the delay still counts from the first.
    RunDeferredSave(0.25f);
    EXPECT_NE(FileBytes(), saved);
    CareerProfile& again = Make();
    EXPECT_EQ(again.money, 5);
    again.money = 6;
    MarkProfileDirty();
    EXPECT_EQ(Make().money, 6) << "written before the profile is replaced";
}

// A child saves in a loop until killed; the file always reads whole with a money value it saved.
TEST_F(ProfileFileTest, KilledWhileSavingLeavesAWholeFile) {
    Make().money = 1000;
    ASSERT_TRUE(SaveCurrentProfile());
    FreeCurrentProfile();
    // The fixed seed gives the same series of delays on each run, from 500 to 20499 microseconds,
    // though where the kill lands still varies.
    std::mt19937 random(84);
    for (int round = 0; round < 20; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            RecreateProfile(u"Misc\\Default.KRS");
            // The loop has no end, so the child does not return into the test runner and run the
            // remaining tests a second time.
            for (std::int32_t i = 1;; ++i) {
                CurrentProfile()->money = 1000 + i;
                // Name and money change together and the names differ in length, so a file mixed
                // from two saves would not match: 1001 goes with the long name, 1002 with "Even".
                CurrentProfile()->playerName = i % 2 == 0 ? u"Even" : u"Odd and longer";
                SaveCurrentProfile();
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500 + random() % 20000));
        kill(child, SIGKILL);
        int status = 0;
        // Waits until the child is really gone, so nothing writes to the file while it is read.
        waitpid(child, &status, 0);
        const std::string bytes = FileBytes();
        CareerProfile scratch(u"Misc\\Scratch.KRS");
        ASSERT_TRUE(ReadProfileBytes(scratch, bytes)) << "round " << round;
        EXPECT_GE(scratch.money, 1000);
        // Zero means no child has completed a save yet, so the name is still the default. Each
        // child counts from 1 again, so the value may fall from one round to the next.
        const std::int32_t saves = scratch.money - 1000;
        EXPECT_EQ(scratch.playerName, saves == 0       ? WString(u"Player")
                                      : saves % 2 == 0 ? WString(u"Even")
                                                       : WString(u"Odd and longer"));
    }
}

} // namespace
