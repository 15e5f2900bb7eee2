// Car-input recordings: the ".kxGhost" bytes written and read, cut and lying files, the summary, the
// refused paths and the slots of a race against a recording.

#include "game/drivers/GhostHeader.h"

#include "core/Engine.h"
#include "core/tests/FolderFixture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// Lowest byte first, whatever the machine's own order: 0x01020304 gives 04 03 02 01.
void PutU32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}
// memcpy takes the float's bits; reading them through a cast pointer would break the aliasing
// rules.
void PutF32(std::string& out, float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    PutU32(out, bits);
}

// The bytes of a ghost file: the header with the given name and car counts (the texts as given), then
// `records` whole records (time i, first input byte i) and `extra` more bytes.
std::string GhostBytes(const std::u16string& name, const std::string& car, int records, int extra = 0,
                       std::uint32_t nameCount = 0xFFFFFFFFu, std::uint32_t carCount = 0xFFFFFFFFu) {
    std::string out = "KX2";
    PutU32(out, 0);
    PutU32(out, 0);
    PutU32(out, 0);
    PutF32(out, 61.5f);
    PutF32(out, 75.25f);
    // 0xFFFFFFFF asks for the true count. Any other value is written as it is, so a file can claim
    // more text than it holds.
    PutU32(out, nameCount != 0xFFFFFFFFu ? nameCount : static_cast<std::uint32_t>(name.size()));
    for (char16_t unit : name) {
        out.push_back(static_cast<char>(unit & 0xFF));
        out.push_back(static_cast<char>(unit >> 8));
    }
    PutU32(out, carCount != 0xFFFFFFFFu ? carCount : static_cast<std::uint32_t>(car.size()));
    out += car;
    // The block is copied as it lies in memory, so these bytes follow the struct's layout.
    ControlBlock block(false);
    block.parameters[0] = 2.5f;
    out.append(reinterpret_cast<const char*>(&block), sizeof block);
    PutU32(out, 1);
    for (int i = 0; i < records; ++i) {
        PutF32(out, static_cast<float>(i));
        // Twelve bytes together with the time: 4 for the float, 5 of input and 3 of padding,
        // filled here with letters.
        out += std::string{static_cast<char>(i), 1, 2, 3, 16, 'p', 'a', 'd'};
    }
    out += std::string(static_cast<std::size_t>(extra), '\x7F');
    return out;
}

class GhostHeaderTest : public FolderFixture {
protected:
    std::uint32_t U32At(const std::string& bytes, std::size_t at) {
        std::uint32_t value = 0;
        std::memcpy(&value, bytes.data() + at, 4);
        return value;
    }
};

TEST_F(GhostHeaderTest, WritesTheLayoutNameInUnitsCarInLowBytes) {
    GhostHeader ghost;
    ghost.bestLap = 61.5f;
    ghost.time = 75.25f;
    ghost.name = u"Abc";
    ghost.car = u"Sp\u0141x"; // a character above 0x7F keeps its low byte
    ghost.control.parameters[0] = 2.5f;
    ghost.number = 1;
    ghost.time = 0.0f;
    ghost.Append({0, 1, 2, 3, 16});
    ghost.time = 1.0f;
    ghost.Append({1, 1, 2, 3, 16});
    // Append stamps each record with the current time, so the header's own time has to be set
    // again after the last one.
    ghost.time = 75.25f;
    ASSERT_TRUE(ghost.Write(u"Ghosts\\G.kxGhost"));

    const std::string bytes = folder.Read("Ghosts/G.kxGhost");
    // 463 is the fixed part: the tag, three words, two floats, two counts and the number make 35
    // bytes, the control block 428. The name adds 3 * 2, the car 4 and two records 24, which gives
    // 497.
    ASSERT_EQ(bytes.size(), 463u + 6 + 4 + 2 * 12);
    // The character 0x0141 keeps 0x41, the letter A, so the car becomes SpAx.
    const std::string expected = GhostBytes(u"Abc", "SpAx", 2);
    // The padding bytes are free; the rest must match.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Records start at 473 = 463 + 6 + 4. Within each, bytes 0 to 8 are the time and the
        // input, and 9 to 11 the padding.
        const std::size_t recordByte = i >= 473 ? (i - 473) % 12 : 0;
        if (recordByte < 9) {
            EXPECT_EQ(bytes[i], expected[i]) << "byte " << i;
        }
    }
    // The name count comes after 3 + 12 + 8 = 23 bytes; the car count comes after that count and 6
    // bytes of name, at 33.
    EXPECT_EQ(U32At(bytes, 23), 3u);
    EXPECT_EQ(U32At(bytes, 33), 4u);

    GhostHeader read;
    ASSERT_TRUE(read.Read(u"Ghosts\\G.kxGhost"));
    EXPECT_EQ(read.name, u"Abc");
    EXPECT_EQ(read.car, u"SpAx");
    EXPECT_FLOAT_EQ(read.bestLap, 61.5f);
    EXPECT_FLOAT_EQ(read.time, 75.25f);
    EXPECT_FLOAT_EQ(read.control.parameters[0], 2.5f);
    EXPECT_EQ(read.number, 1u);
    ASSERT_EQ(read.records.size(), 2u);
    EXPECT_FLOAT_EQ(read.records[1].time, 1.0f);
    EXPECT_EQ(read.records[1].input[0], 1);
    EXPECT_EQ(read.records[1].input[4], 16);
}

TEST_F(GhostHeaderTest, ReadsWholeRecordsAndRejectsShortForeignOrLyingFiles) {
    struct Case {
        const char* name;
        std::string bytes;
        bool ok;
        std::size_t records;
    };
    // This file is 473 bytes long and its control block spans bytes 41 to 468, so a cut at 100
    // falls inside the block.
    const std::string good = GhostBytes(u"Abc", "Spax", 0);
    std::string foreign = good;
    foreign[2] = '3';
    const Case cases[] = {
        {"header only", good, true, 0},
        {"9 bytes", good.substr(0, 9), false, 0},
        {"a wrong tag", foreign, false, 0},
        {"cut in the control block", good.substr(0, 100), false, 0},
        {"two records", GhostBytes(u"Abc", "Spax", 2), true, 2},
        {"1 trailing byte", GhostBytes(u"Abc", "Spax", 2, 1), true, 2},
        {"4 trailing bytes", GhostBytes(u"Abc", "Spax", 2, 4), true, 2},
        {"5 trailing bytes", GhostBytes(u"Abc", "Spax", 2, 5), true, 2},
        {"11 trailing bytes", GhostBytes(u"Abc", "Spax", 2, 11), true, 2},
        {"a lying name count", GhostBytes(u"Abc", "Spax", 2, 0, 0x40000000u), false, 0},
        {"a lying car count", GhostBytes(u"Abc", "Spax", 2, 0, 0xFFFFFFFFu, 5000), false, 0},
    };
    // A record needs 12 bytes, so up to 11 left over are dropped and the read still succeeds. A
    // count beyond the file's end fails it: 0x40000000 units would take 2 GiB. After a failed read
    // the ghost must hold what it held before, which the preset name and number show.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        folder.Write("T.kxGhost", c.bytes);
        GhostHeader ghost;
        ghost.name = u"Kept";
        ghost.number = 9;
        EXPECT_EQ(ghost.Read(u"T.kxGhost"), c.ok);
        EXPECT_EQ(ghost.records.size(), c.records);
        if (c.ok) {
            EXPECT_EQ(ghost.name, u"Abc");
            EXPECT_EQ(ghost.car, u"Spax");
            for (std::size_t i = 0; i < ghost.records.size(); ++i) {
                EXPECT_FLOAT_EQ(ghost.records[i].time, static_cast<float>(i));
                EXPECT_EQ(ghost.records[i].input[0], i);
            }
        } else {
            EXPECT_EQ(ghost.name, u"Kept");
            EXPECT_EQ(ghost.number, 9u);
            EXPECT_TRUE(ghost.car.empty());
        }
    }
}

TEST_F(GhostHeaderTest, TheSummaryReadsTimesAndNameOnly) {
    folder.Write("S.kxGhost", GhostBytes(u"Abc", "Spax", 3));
    GhostHeader ghost;
    ASSERT_TRUE(ghost.ReadSummary(u"S.kxGhost"));
    EXPECT_FLOAT_EQ(ghost.bestLap, 61.5f);
    EXPECT_FLOAT_EQ(ghost.time, 75.25f);
    EXPECT_EQ(ghost.name, u"Abc");
    // Car, number and records lie behind the name in the file; the summary leaves them at their
    // defaults.
    EXPECT_TRUE(ghost.car.empty());
    EXPECT_EQ(ghost.number, 0u);
    EXPECT_TRUE(ghost.records.empty());
    EXPECT_FALSE(ghost.ReadSummary(u"Missing.kxGhost"));
}

TEST_F(GhostHeaderTest, WriteRefusesPathsLeavingTheWriteFolder) {
    GhostHeader ghost;
    ghost.name = u"Abc";
    // The path Scripts/../G.kxGhost would end inside the folder and is refused all the same: a
    // step of two dots is enough, wherever it leads.
    for (const char16_t* path : {u"\\G.kxGhost", u"/tmp/G.kxGhost", u"C:\\G.kxGhost", u"..\\G.kxGhost",
                                 u"Scripts\\..\\..\\G.kxGhost", u"Scripts/../G.kxGhost", u""}) {
        SCOPED_TRACE(std::string(path, path + std::char_traits<char16_t>::length(path)));
        EXPECT_FALSE(ghost.Write(path));
    }
    EXPECT_FALSE(folder.Exists("G.kxGhost"));
    // A name may hold dots.
    EXPECT_TRUE(ghost.Write(u"Scripts\\Race..1_3.kxGhost"));
    EXPECT_TRUE(folder.Exists("Scripts/Race..1_3.kxGhost"));
}

TEST_F(GhostHeaderTest, TheRaceSetUpPlacesTheGhostSlotByItsNumber) {
    Engine.textTable[GHOST_NAME_TEXT] = u"Ghost";
    struct Case {
        std::uint32_t number;
        const char16_t* ghostName;
        std::size_t ghostIndex;
        std::uint32_t playerNumber;
        const char16_t* shownName;
    };
    const Case cases[] = {
        {0, u"Rival", 0, 1, u"Rival"},
        {1, u"Rival", 1, 0, u"Rival"},
        {5, u"Rival", 1, 0, u"Rival"},
        {1, u"PLAYER one", 1, 0, u"Ghost"},
    };
    // Ghost number 0 takes slot 0 and leaves number 1 to the player; 1 and 5 alike put the ghost
    // in slot 1 with number 1. A ghost whose name equals the player's but for case is shown under
    // the text from the table.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        std::vector<PlayerSlot> slots(1);
        slots[0].name = u"Player One";
        auto ghost = std::make_shared<GhostHeader>();
        ghost->number = c.number;
        ghost->name = c.ghostName;
        ghost->car = u"Spax";
        ghost->control.parameters[3] = 7.0f;
        SetUpGhostRace(slots, ghost);
        ASSERT_EQ(slots.size(), 2u);
        const PlayerSlot& player = slots[1 - c.ghostIndex];
        const PlayerSlot& racer = slots[c.ghostIndex];
        EXPECT_EQ(player.name, u"Player One");
        EXPECT_EQ(player.number, c.playerNumber);
        EXPECT_EQ(racer.name, c.shownName);
        EXPECT_EQ(racer.number, 1 - c.playerNumber);
        EXPECT_EQ(racer.car, u"Spax");
        EXPECT_FLOAT_EQ(racer.GetControl().parameters[3], 7.0f);
        // The slot holds the very same recording, not a copy of its records.
        EXPECT_EQ(racer.recording, ghost);
        EXPECT_EQ(player.recording, nullptr);
    }
    // Without a recording no slot is added.
    std::vector<PlayerSlot> slots(1);
    SetUpGhostRace(slots, nullptr);
    EXPECT_EQ(slots.size(), 1u);
    // The text table is global, so the entry is taken out again for the tests that follow.
    Engine.textTable.erase(GHOST_NAME_TEXT);
}

} // namespace
