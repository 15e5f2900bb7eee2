/*
 * Fires give-item triggers at fake spawners and checks what reaches the cars those spawners
 * report. A firing goes in as a trigger message, the trigger asks its recipients (or the firer
 * when it has none) for entity ids, and acts on the cars behind them. The cars' counters and the
 * shared received log, emptied in SetUp, show the outcome. The last test writes a trigger out,
 * reads it back, and then reads a hand-built record of version 16.
 */
#include "triggers/GiveItem.h"

#include "core/objects/SerialWriter.h"
#include "core/tests/FolderFixture.h"
#include "triggers/TriggersSubsystem.h"
#include "triggers/tests/DumpBytes.h"
#include "triggers/tests/FakeEntities.h"
#include "triggers/tests/FakeTriggerGame.h"
#include "triggers/tests/Recorder.h"

#include <gtest/gtest.h>

namespace {

class GiveItemTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        RegisterTriggersSubsystem();
        ReceivedLog().clear();
    }
    static void Fire(MessageHandler& trigger, std::uint32_t value) {
        trigger.HandleMessage(kxTriggerMessageName.id, &value, sizeof value, 0);
    }
    // Appends to the caller's list, so the cars of several spawners can be checked together while
    // a spawner reports just the ids pushed in its own call.
    FakeSpawner& Spawner(std::vector<FakeCar*>& cars, int count) {
        FakeSpawner& spawner = game.Make<FakeSpawner>();
        for (int i = 0; i < count; ++i) {
            cars.push_back(&MakeCar(game));
            spawner.entities.push_back(cars.back()->id);
        }
        return spawner;
    }
    kxGiveItem& Give(std::uint32_t item) {
        auto& give = game.Make<kxGiveItem>();
        give.Item = item;
        give.targets = {game.Make<Recorder>("t").id};
        return give;
    }

    FakeTriggerGame game;
};

TEST_F(GiveItemTest, ItemKindsActOnTheEntitiesTheRecipientsReport) {
    struct Case {
        std::uint32_t item;
        int removed;
        float boost;
    };
    // Items 0 and 1 take the specials off once, item 3 sets the boost level to 1, and the
    // remaining values must leave both untouched.
    const Case cases[] = {{0, 1, 0.0f}, {1, 1, 0.0f}, {2, 0, 0.0f},  {3, 0, 1.0f},
                          {4, 0, 0.0f}, {7, 0, 0.0f}, {10, 0, 0.0f}, {11, 0, 0.0f}};
    for (const Case& c : cases) {
        std::vector<FakeCar*> cars;
        FakeSpawner& first = Spawner(cars, 2);
        FakeSpawner& second = Spawner(cars, 1);
        second.entities.push_back(9999); // no entity: skipped
        kxGiveItem& give = Give(c.item);
        // The id in the middle belongs to nothing made here; the third car is reached only if the
        // trigger goes on past it.
        give.Recipients = {first.id, 8888, second.id};
        ReceivedLog().clear();
        Fire(give, 5);
        for (FakeCar* car : cars) {
            EXPECT_EQ(car->specialsRemoved, c.removed) << c.item;
            EXPECT_EQ(car->boostLevel, c.boost) << c.item;
        }
        // With recipients set, the target is fired with the trigger's own id and not with the
        // incoming 5.
        EXPECT_EQ(ReceivedLog(), (std::vector<Received>{{"t", "fire", give.id}})) << c.item;
    }
}

TEST_F(GiveItemTest, WithoutRecipientsTheFirerIsAskedAndItsIdPassesOn) {
    std::vector<FakeCar*> cars;
    FakeSpawner& firer = Spawner(cars, 3);
    kxGiveItem& give = Give(3);
    give.LastEntityOnly = 1;
    // The fired value is itself the id of the entity to ask. It reports three cars, and
    // LastEntityOnly leaves the boost to the third.
    Fire(give, firer.id);
    EXPECT_EQ(cars[0]->boostLevel, 0.0f);
    EXPECT_EQ(cars[1]->boostLevel, 0.0f);
    EXPECT_EQ(cars[2]->boostLevel, 1.0f);
    EXPECT_EQ(ReceivedLog(), (std::vector<Received>{{"t", "fire", firer.id}}));
    // Disabled: nothing at all.
    give.enabled = 0;
    Fire(give, firer.id);
    EXPECT_EQ(ReceivedLog().size(), 1u);

    // The question goes on to the recipients, which append in turn.
    give.Recipients = {firer.id, firer.id};
    const LinkAnswer answer = AskLink(game.scene.get(), give.id);
    // The same spawner listed twice gives 2 x 3 = 6 ids, so duplicates are kept. The trigger is
    // still disabled here, which does not stop it from answering.
    EXPECT_EQ(answer.ids.size(), 6u);
}

TEST_F(GiveItemTest, ASaveKeepsTheItemAndVersion16HasNoFlag) {
    kxGiveItem& give = Give(14);
    give.LastEntityOnly = 1;
    SerialWriter writer;
    writer.scene = game.scene.get();
    ASSERT_TRUE(writer.WriteOne(u"Give.kxScript", give.id));
    // Writing must not alter the live object's item.
    EXPECT_EQ(give.Item, 14u);
    TestScene again;
    std::vector<std::uint32_t> roots = ReadDump(u"Give.kxScript", again);
    ASSERT_EQ(roots.size(), 1u);
    auto* copy = dynamic_cast<kxGiveItem*>(again.Find(roots[0]));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Item, 14u);
    EXPECT_EQ(copy->LastEntityOnly, 1);
    EXPECT_EQ(copy->targets.size(), 1u);

    DumpBytes dump;
    // Two words stand before the base part, and the second comes back as the item. There is none
    // for LastEntityOnly, which must then read as 0.
    dump.Header(16, 1).Object(1, kxGiveItemName.id).U32(0).U32(3).Base(0);
    folder.Write("Old.kxScript", dump.bytes);
    TestScene old;
    // Starts as true, so the false expected below has to come from the reader.
    bool failed = true;
    roots = ReadDump(u"Old.kxScript", old, nullptr, &failed);
    EXPECT_FALSE(failed);
    ASSERT_EQ(roots.size(), 1u);
    auto* oldGive = dynamic_cast<kxGiveItem*>(old.Find(roots[0]));
    ASSERT_NE(oldGive, nullptr);
    EXPECT_EQ(oldGive->Item, 3u);
    EXPECT_EQ(oldGive->LastEntityOnly, 0);
    EXPECT_EQ(oldGive->header.rect[1], 2);
}

} // namespace
