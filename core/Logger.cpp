/*
 * Keeps the global logger and hands each message to the attached sinks whose level admits it.
 * Levels flow both ways: the logger sets its sinks' levels, and a sink whose level changes makes
 * its owner recompute the maximum. Those calls come back into the logger while it holds its lock,
 * so the lock has to be re-entrant.
 */
#include "core/Logger.h"

#include <algorithm>
#include <cstring>

namespace {

class EngineLogger : public Logger {
public:
    EngineLogger() { lock.Init(); }

    ~EngineLogger() override {
        DeleteSinks();
        lock.Delete();
    }

    void RecomputeLevel() override {
        CriticalSectionLock hold(lock);
        level = 0;
        for (LogSink* sink : sinks) {
            level = std::max(level, sink->GetLevel());
        }
    }

    void AddSink(LogSink* sink) override {
        if (sink == nullptr) {
            return;
        }
        CriticalSectionLock hold(lock);
        // The owner is set before SetLevel, so the base sink's SetLevel triggers RecomputeLevel,
        // which already finds this sink in the list. Attach a sink only once, because DeleteSinks
        // deletes every entry.
        sinks.push_back(sink);
        sink->owner = this;
        sink->SetLevel(level);
    }

    void RemoveSink(LogSink* sink) override {
        CriticalSectionLock hold(lock);
        auto it = std::find(sinks.begin(), sinks.end(), sink);
        if (it != sinks.end()) {
            sinks.erase(it);
            sink->owner = nullptr;
        }
    }

    void SetLevel(int newLevel) override {
        CriticalSectionLock hold(lock);
        level = newLevel;
        // Each base-sink call recomputes `level` midway: lowering two sinks from 3 to 1 leaves it
        // at 3 after the first and 1 after the second. Hence newLevel is passed, not `level`.
        for (LogSink* sink : sinks) {
            sink->SetLevel(newLevel);
        }
    }

    void Deliver(int messageLevel, const MaskedText& masked) override {
        const WString& text = masked.Text();
        CriticalSectionLock hold(lock);
        // A sink may attach or detach sinks while it writes: walk a copy.
        std::vector<LogSink*> current = sinks;
        for (LogSink* sink : current) {
            // The owner test skips a sink that was detached earlier in this walk. A level 2
            // message reaches sinks at 2 and 3, not at 1.
            if (sink->owner == this && sink->GetLevel() >= messageLevel) {
                sink->Write(text);
            }
        }
    }

    void DeleteSinks() {
        CriticalSectionLock hold(lock);
        std::vector<LogSink*> attached;
        attached.swap(sinks);
        for (LogSink* sink : attached) {
            // Cleared first, so the sink's destructor does not call RemoveSink.
            sink->owner = nullptr;
            delete sink;
        }
    }

private:
    std::vector<LogSink*> sinks;
};

EngineLogger* TheLogger() {
    // Never destroyed, so logging from late static destructors stays safe; the sinks go at exit.
    static EngineLogger* logger = new EngineLogger();
    return logger;
}

struct LoggerLifetime {
    LoggerLifetime() { TheLogger(); }
    ~LoggerLifetime() { TheLogger()->DeleteSinks(); }
} loggerLifetime;

const char* BaseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

} // namespace

LogSink::LogSink() : name(u"kxEngine default console") {}

LogSink::~LogSink() {
    if (owner != nullptr) {
        owner->RemoveSink(this);
    }
}

void LogSink::SetLevel(int newLevel) {
    level = newLevel;
    if (owner != nullptr) {
        owner->RecomputeLevel();
    }
}

int LogSink::GetLevel() {
    return level;
}

Logger* GetLogger() {
    return TheLogger();
}

void LogFailedCondition(const char* function, const char* file, int line, const char* condition) {
    LogError("%S failed in %S (%S:%d)", condition, function, BaseName(file), line);
}

// KX_FAIL_INDEX_V also comes here for negative indexes, so the line may read "-1 >= 4".
void LogFailedIndex(const char* function, const char* file, int line, const char* indexText, long long index,
                    long long size) {
    LogError("%S %lld >= %lld in %S (%S:%d)", indexText, index, size, function, BaseName(file), line);
}
