/*
 * Adds a sink of its own to the global logger and stores each text the sink is given, so a test
 * can run some code and then search what was logged; destruction detaches the sink and puts the
 * logger's level back.
 */
#pragma once
// Test support: collects every message of the global logger while it lives.

#include "core/EngineString.h"
#include "core/Logger.h"

#include <vector>

class LogCapture {
public:
    // The old level is read before AddSink and SetLevel, because giving a sink a level can change
    // the logger's.
    explicit LogCapture(int level = 3) : previousLevel(GetLogger()->GetLevel()) {
        sink = new CaptureSink(this);
        GetLogger()->AddSink(sink);
        sink->SetLevel(level);
    }
    ~LogCapture() {
        GetLogger()->RemoveSink(sink);
        delete sink;
        GetLogger()->SetLevel(previousLevel);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // True when some message holds `part`.
    bool Contains(const WString& part) const {
        for (const WString& line : lines) {
            if (line.find(part) != WString::npos) {
                return true;
            }
        }
        return false;
    }
    bool Contains(const char* part) const { return Contains(WidenString(part)); }

    std::vector<WString> lines;

private:
    class CaptureSink : public LogSink {
    public:
        explicit CaptureSink(LogCapture* c) : capture(c) {}
        void Write(const WString& text) override { capture->lines.push_back(text); }
        LogCapture* capture;
    };
    CaptureSink* sink;
    int previousLevel;
};
