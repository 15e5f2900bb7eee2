#pragma once
// kxConsoleLines: the log sink "kxEngine default graphical console" that keeps the newest log lines, and
// the menu function that fills a list with one text line per log line. Any thread may log into it; the
// main thread rebuilds the list from a copy taken under the line list's own lock.

#include "core/CriticalSection.h"
#include "core/Logger.h"
#include "ui/GameMenuItem.h"

#include <vector>

extern const RegistryName kxConsoleLinesName;

class kxConsoleLines : public EngineObject<kxConsoleLines, MessageHandler, kxConsoleLinesName>,
                       public LogSink {
public:
    static constexpr std::size_t MAX_LINES = 300;

    kxConsoleLines();
    kxConsoleLines(const kxConsoleLines&) = delete;
    kxConsoleLines& operator=(const kxConsoleLines&) = delete;

    // Drops the oldest line when more than MAX_LINES are held, then appends the text.
    void Write(const WString& text) override;
    // The list's lines: surplus ones deleted, missing ones copied from the last text line or loaded from
    // the binding's "Template" (none added when it loads nothing), 20 apart; each shows its log line.
    // When lines were added the list re-measures and scrolls to the newest.
    virtual void OnUpdateItems(kxMenuItemUpdateItems& payload);

    // A copy of the lines, taken under the lock.
    std::vector<WString> Snapshot();

    std::vector<WString> lines;

private:
    CriticalSection linesLock;
};
