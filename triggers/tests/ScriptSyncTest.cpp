/*
 * Runs a sync command as host, as client and alone. On a host, a firing copies the game's
 * connections into pendingClients and has the sync message admitted from each; every valid message
 * then strikes its sender off. On a client, the firing sends that message to the server instead. A
 * firing also starts a wait in Remaining, which game.Step runs down and which fires the targets at
 * its end. The text and record tests work on Time and Remaining directly.
 */
#include "triggers/ScriptSync.h"

#include "core/tests/FolderFixture.h"
#include "triggers/TriggersSubsystem.h"
#include "triggers/tests/DumpBytes.h"
#include "triggers/tests/FakeTriggerGame.h"
#include "triggers/tests/Recorder.h"

#include <gtest/gtest.h>

namespace {

class ScriptSyncTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        RegisterTriggersSubsystem();
        ReceivedLog().clear();
    }
    static void Fire(MessageHandler& trigger, std::uint32_t value) {
        trigger.HandleMessage(kxTriggerMessageName.id, &value, sizeof value, 0);
    }
    kxScriptSync& Sync(float time) {
        auto& sync = game.Make<kxScriptSync>();
        sync.Time = time;
        sync.targets = {game.Make<Recorder>("t").id};
        return sync;
    }
    // The payload is a single byte, so size may be 0 or 1 but no more. The connection tells the
    // command who has reported.
    static void Sent(kxScriptSync& sync, std::uint32_t connection, std::uint32_t size = 1) {
        std::uint8_t payload = 0;
        sync.HandleMessage(kxSyncMessageName.id, &payload, size, connection);
    }

    FakeTriggerGame game;
};

TEST_F(ScriptSyncTest, EachConnectionStaysPendingUntilItsSyncMessage) {
    kxScriptSync& sync = Sync(5.0f);
    game.host = true;
    game.connections = {4, 7, 9};
    Fire(sync, 2);
    EXPECT_EQ(sync.pendingClients, (std::vector<std::uint32_t>{4, 7, 9}));
    using Admission = FakeTriggerGame::Admission;
    EXPECT_EQ(game.admitted, (std::vector<Admission>{{4, sync.id, kxSyncMessageName.id},
                                                     {7, sync.id, kxSyncMessageName.id},
                                                     {9, sync.id, kxSyncMessageName.id}}));
    // The trigger message itself also goes to the peers, once and not per connection.
    ASSERT_EQ(game.peerLog.size(), 1u);
    EXPECT_EQ(game.peerLog[0].messageId, kxTriggerMessageName.id);
    Sent(sync, 7);
    Sent(sync, 9, 0); // a short payload is ignored
    Sent(sync, 12);   // not pending
    // From 4, 7, 9 only the 7 has gone: the empty message leaves 9 pending, and 12 matches no
    // entry.
    EXPECT_EQ(sync.pendingClients, (std::vector<std::uint32_t>{4, 9}));
    Sent(sync, 4);
    Sent(sync, 9);
    EXPECT_TRUE(sync.pendingClients.empty());

    // A client reports its firing to the server.
    game.host = false;
    game.connections.clear();
    game.client = true;
    Fire(sync, 2);
    // serverLog is never cleared, so a size of 1 also shows that the earlier firing as host sent
    // the server nothing.
    ASSERT_EQ(game.serverLog.size(), 1u);
    EXPECT_EQ(game.serverLog[0].objectId, sync.id);
    EXPECT_EQ(game.serverLog[0].messageId, kxSyncMessageName.id);
    // One byte is just what the host side accepts; an empty payload would leave the client
    // pending.
    EXPECT_EQ(game.serverLog[0].payload.size(), 1u);
}

TEST_F(ScriptSyncTest, TheWaitFiresOnceWithTheOwnIdEvenWhenDisabled) {
    kxScriptSync& sync = Sync(0.0f);
    Fire(sync, 2);
    // A Remaining of 0 means that no wait is running, so a start with a Time of 0 still has to
    // leave something above 0.
    EXPECT_GT(sync.Remaining, 0.0f);
    game.Step(0.016f); // a time of 0 fires on the next update
    EXPECT_EQ(ReceivedLog(), (std::vector<Received>{{"t", "fire", sync.id}}));
    sync.Time = 1.0f;
    Fire(sync, 2);
    // Disabling comes after the start: the running wait still ends and fires, while a new start is
    // refused.
    sync.enabled = 0;
    game.Step(5.0f);
    EXPECT_EQ(sync.Remaining, 0.0f);
    game.Step(5.0f);
    // One entry for each of the two waits. The extra step above shows that a finished wait does
    // not fire again.
    EXPECT_EQ(ReceivedLog().size(), 2u);
    // Disabled, a start does nothing; a reset stops the wait.
    Fire(sync, 2);
    EXPECT_EQ(sync.Remaining, 0.0f);
    sync.enabled = 1;
    Fire(sync, 2);
    sync.HandleMessage(kxTriggerResetName.id, nullptr, 0, 0);
    game.Step(5.0f);
    EXPECT_EQ(ReceivedLog().size(), 2u);
}

TEST_F(ScriptSyncTest, TheTextShowsSecondsOrMinutesByTime) {
    struct Case {
        float time, remaining;
        std::uint32_t mode;
        const char16_t* text;
    };
    // Mode 0 shows Time less Remaining, mode 1 Remaining, mode 2 the first of these over Time.
    // With 90 and 30 that is 60 seconds, "1:00". Time alone picks the format, so 30 left of 90
    // reads "0:30" and not "30.0". With nothing remaining the full 10.0 is shown.
    const Case cases[] = {
        {90.0f, 30.0f, 2, u"1:00/1:30"}, {90.0f, 30.0f, 0, u"1:00"}, {90.0f, 30.0f, 1, u"0:30"},
        {10.0f, 7.5f, 0, u"2.5"},        {10.0f, 7.5f, 1, u"7.5"},   {10.0f, 7.5f, 2, u"2.5/10.0"},
        {10.0f, 0.0f, 0, u"10.0"},       {10.0f, 7.5f, 3, u"kept"},
    };
    kxScriptSync& sync = Sync(0.0f);
    for (const Case& c : cases) {
        sync.Time = c.time;
        sync.Remaining = c.remaining;
        kxTriggerText text;
        // The command answers in this struct. The preset shows that an unknown mode, 3, leaves the
        // text alone and that the others replace it.
        text.text = u"kept";
        text.mode = c.mode;
        sync.HandleMessage(kxTriggerTextName.id, &text, sizeof text, 0);
        EXPECT_EQ(text.text, c.text) << c.time << " " << c.mode;
    }
}

TEST_F(ScriptSyncTest, TheRecordHoldsTheTime) {
    DumpBytes plain;
    plain.Header(64, 1).Object(1, kxScriptSyncName.id).F32(2.5f).Base(0);
    folder.Write("Sync.kxScript", plain.bytes);
    std::vector<std::uint32_t> roots = ReadDump(u"Sync.kxScript", *game.scene);
    ASSERT_EQ(roots.size(), 1u);
    auto* sync = dynamic_cast<kxScriptSync*>(game.scene->Find(roots[0]));
    ASSERT_NE(sync, nullptr);
    EXPECT_EQ(sync->Time, 2.5f);
    // The record holds only Time ahead of the base part, so a command that was just read is not
    // waiting.
    EXPECT_EQ(sync->Remaining, 0.0f);
}

} // namespace
