/*
 * Checks that quick, replay and script starts drive the game root in the expected order, and that
 * the control block and name field behind a player slot keep their layout. The fake flow's root
 * records its calls as text, so the start tests compare whole call sequences. The remaining tests
 * look straight at words and characters in memory.
 */
#include "core/game/GameStart.h"

#include "core/VarTree.h"
#include "core/game/PlayerSlot.h"
#include "core/tests/FakeGame.h"
#include "core/tests/LogCapture.h"

#include <cstring>
#include <gtest/gtest.h>

TEST(GameStartTest, QuickStartFillsThe32SlotsEachTime) {
    FakeGameFlow flow;
    // The setting reaches slot 0 alone: its manualGear becomes 1 while the 31 AI slots stay at 0.
    // The variable store is global, so the entry is erased again after the starts.
    ConsoleVariables.Set(u"ManualGear", u"1");
    EXPECT_TRUE(StartQuickGame(u"Scripts\\Race01.kxScript"));
    EXPECT_TRUE(StartQuickGame(u"Scripts\\Race01.kxScript"));
    ConsoleVariables.entries.erase(u"ManualGear");

    const std::vector<PlayerSlot>& slots = flow.root.slots;
    ASSERT_EQ(slots.size(), 32u);
    for (std::uint32_t k = 0; k < 32; ++k) {
        EXPECT_EQ(slots[k].name, k == 0 ? u"Zemi" : u"AI");
        EXPECT_EQ(slots[k].car, u"Random");
        EXPECT_EQ(slots[k].number, k);
        EXPECT_EQ(slots[k].IsAI(), k != 0);
        EXPECT_EQ(slots[k].GetControl().manualGear, k == 0 ? 1 : 0) << k;
        EXPECT_EQ(slots[k].value5, 1u);
    }
    // The second start reuses the root and resets it first, which is why 32 slots remain and not
    // 64.
    EXPECT_EQ(flow.root.calls,
              (std::vector<std::string>{"CreateGameRoot", "Reset", "StartGame Scripts\\Race01.kxScript 1 1 1",
                                        "Reset", "StartGame Scripts\\Race01.kxScript 1 1 1"}));
}

TEST(GameStartTest, ReplayAndScriptStartsGoThroughTheRoot) {
    FakeGameFlow flow;
    LogCapture log;
    // No root exists yet, so this start fails and logs; StartReplay creates the root, and the
    // later script start succeeds.
    EXPECT_FALSE(StartScriptGame(u"Scripts\\A.kxScript", 1));
    EXPECT_TRUE(log.Contains("StartScriptGame: there is no game root"));

    StartReplay(u"Replays\\Last.kxReplay");
    EXPECT_TRUE(StartScriptGame(u"Scripts\\A.kxScript", 2));
    EXPECT_EQ(flow.root.calls, (std::vector<std::string>{
                                   "CreateGameRoot", "Reset", "CreateReplay Replays\\Last.kxReplay root",
                                   "SetCurrentReplay", "Restart", "StartGame Scripts\\A.kxScript 2 1 1"}));
}

TEST(GameStartTest, ControlBlockDefaultsAndReset) {
    ControlBlock block(true);
    std::uint32_t words[107];
    std::memcpy(words, &block, sizeof block);
    auto isOne = [](int w) {
        return (w >= 34 && w <= 37) || (w >= 80 && w <= 89) || (w >= 91 && w <= 100) ||
               (w >= 103 && w <= 105);
    };
    for (int w = 0; w < 106; ++w) {
        float value;
        std::memcpy(&value, &words[w], sizeof value);
        EXPECT_EQ(value, isOne(w) ? 1.0f : 0.0f) << w;
    }
    EXPECT_EQ(words[106], 1u); // the manual-gear byte, then zero padding

    // Reset puts parameters back to their own defaults, 0 at index 0 and 1 at index 35, but leaves
    // scale80 as it was set.
    block.parameters[0] = 5.0f;
    block.parameters[35] = 5.0f;
    block.scale80 = 5.0f;
    block.Reset();
    EXPECT_EQ(block.parameters[0], 0.0f);
    EXPECT_EQ(block.parameters[35], 1.0f);
    EXPECT_EQ(block.scale80, 5.0f);

    PlayerSlot slot;
    slot.SetControl(ControlBlock(false));
    const PlayerSlot copy = slot;
    EXPECT_EQ(std::memcmp(copy.control, slot.control, CONTROL_AREA_SIZE), 0);
    EXPECT_EQ(copy.control[CONTROL_AREA_SIZE - 1], 0);
}

TEST(GameStartTest, CopyToNameFieldKeepsAClosingZero) {
    NameField field;
    // Filling with 'x' exposes leftovers: 70 characters must be cut to 63 plus a zero, and an
    // empty name must zero the whole field.
    std::fill(std::begin(field), std::end(field), u'x');
    const WString longName(70, u'n');
    CopyToNameField(field, longName);
    EXPECT_EQ(WString(field, 63), longName.substr(0, 63));
    EXPECT_EQ(field[63], u'\0');

    CopyToNameField(field, WString());
    EXPECT_TRUE(std::all_of(std::begin(field), std::end(field), [](char16_t c) { return c == u'\0'; }));
}
