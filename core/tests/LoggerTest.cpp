/*
 * Follows messages from the log functions through the logger's level to the sinks. Most tests
 * attach a recording sink to the process-wide logger through LocalLogger, which detaches it again
 * and sets the level to 0, so tests do not see each other's sinks. Levels flow both ways: a sink's
 * new level makes the logger recompute its own, and a level set on the logger is pushed to its
 * sinks.
 */
#include "core/Logger.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

class TestSink : public LogSink {
public:
    void Write(const WString& text) override { lines.push_back(text); }
    std::vector<WString> lines;
};

// A logger of the engine's kind that the test owns, detached from the global one.
struct LocalLogger {
    LocalLogger() : sink(new TestSink()) { GetLogger()->AddSink(sink); }
    ~LocalLogger() {
        GetLogger()->RemoveSink(sink);
        delete sink;
        GetLogger()->SetLevel(0);
    }
    TestSink* sink;
};

} // namespace

TEST(LoggerTest, LevelsDecideWhichMessagesReachASink) {
    LocalLogger local;
    local.sink->SetLevel(1);
    EXPECT_EQ(GetLogger()->GetLevel(), 1);
    LogPrintf("zero %d", 0);
    LogError("one %d", 1);
    LogInfo("two %d", 2);
    LogDebug("three %d", 3);
    ASSERT_EQ(local.sink->lines.size(), 2u);
    EXPECT_EQ(local.sink->lines[0], u"zero 0");
    EXPECT_EQ(local.sink->lines[1], u"one 1");
}

TEST(LoggerTest, SinkTakesLoggerLevelAndLoggerMovesAllSinks) {
    LocalLogger local;
    GetLogger()->SetLevel(2);
    auto* second = new TestSink();
    GetLogger()->AddSink(second);
    EXPECT_EQ(second->GetLevel(), 2);
    GetLogger()->SetLevel(0);
    EXPECT_EQ(second->GetLevel(), 0);
    EXPECT_EQ(local.sink->GetLevel(), 0);
    EXPECT_EQ(GetLogger()->GetLevel(), 0);
    delete second; // a deleted sink leaves its logger
    LogPrintf("after delete");
    EXPECT_EQ(local.sink->lines.back(), u"after delete");
}

TEST(LoggerTest, RemovingASinkKeepsLevelUntilRecomputed) {
    LocalLogger local;
    auto* high = new TestSink();
    GetLogger()->AddSink(high);
    high->SetLevel(3);
    EXPECT_EQ(GetLogger()->GetLevel(), 3);
    // Removal alone does not recompute: the logger stays at 3 with no such sink left, until the
    // next SetLevel on a remaining sink brings it to 0.
    GetLogger()->RemoveSink(high);
    EXPECT_EQ(high->owner, nullptr);
    EXPECT_EQ(GetLogger()->GetLevel(), 3);
    local.sink->SetLevel(0);
    EXPECT_EQ(GetLogger()->GetLevel(), 0);
    delete high;
}

TEST(LoggerTest, SkippedLevelsDoNotFormat) {
    // A logger that only counts what it is asked to write.
    class CountingLogger : public Logger {
    public:
        explicit CountingLogger(int l) { level = l; }
        void RecomputeLevel() override {}
        void AddSink(LogSink*) override {}
        void RemoveSink(LogSink*) override {}
        void SetLevel(int l) override { level = l; }
        void Deliver(int, const MaskedText&) override { ++writes; }
        int writes = 0;
    };
    CountingLogger atOne(1);
    // At level 1 LogInfo gets as far as Deliver and LogDebug does not; at level 2 LogDebug does.
    // In the first test LogInfo at level 1 still missed the sink, so a second, stricter check
    // comes after this one.
    LogDebug(&atOne, "%d", 1);
    LogInfo(&atOne, "%d", 1);
    EXPECT_EQ(atOne.writes, 1);
    CountingLogger atTwo(2);
    LogDebug(&atTwo, "%d", 1);
    EXPECT_EQ(atTwo.writes, 1);
    CountingLogger below(-1);
    LogError(&below, "%d", 1);
    LogPrintf(&below, "%d", 1);
    EXPECT_EQ(below.writes, 1);
}

TEST(LoggerTest, ThreadsLogWholeMessages) {
    LocalLogger local;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i) {
                LogPrintf("thread %d message %d", t, i);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // The sink appends to a plain vector, so 4 x 100 intact lines need a logger that calls it from
    // one thread at a time.
    ASSERT_EQ(local.sink->lines.size(), 400u);
    for (const WString& line : local.sink->lines) {
        // rfind with start 0 can match only at the beginning, which makes it a starts-with test.
        EXPECT_EQ(line.rfind(u"thread ", 0), 0u);
    }
}

TEST(LoggerTest, FailureGuardsLogWhereTheyFailed) {
    LocalLogger local;
    local.sink->SetLevel(1);
    auto guarded = [](int index) -> int {
        // On a bad index the macro logs and returns its third argument: 9 is not below 8, so the
        // lambda gives -1 and never reaches its own return.
        KX_FAIL_INDEX_V(index, 8, -1);
        return index;
    };
    EXPECT_EQ(guarded(3), 3);
    EXPECT_EQ(guarded(9), -1);
    ASSERT_FALSE(local.sink->lines.empty());
    const WString& line = local.sink->lines.back();
    EXPECT_NE(line.find(u"index 9 >= 8"), WString::npos);
    EXPECT_NE(line.find(u"LoggerTest.cpp"), WString::npos);
}
