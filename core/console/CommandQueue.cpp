/*
 * Runs script commands in the order they were added, and turns script files into such commands.
 * ExecuteCommandFile cuts a file into lines, and each command line goes through SplitCommandLine
 * either straight to the engine or into TheCommandQueue. Step then drains the queue until it is
 * empty, blocked or waiting. The block counter and the wait live in the queue object, so a running
 * command can hold back the ones behind it.
 */
#include "core/console/CommandQueue.h"

#include "core/Engine.h"
#include "core/Logger.h"
#include "core/files/FileProvider.h"

#include <algorithm>
#include <memory>

CommandQueue* TheCommandQueue = nullptr;

CommandQueue::CommandQueue() {
    RegisterApplicationCommands();
}

void CommandQueue::Add(const WString& commandName, const WString& commandArguments) {
    commands.push_back({commandName, commandArguments});
}

void CommandQueue::Step(float dt) {
    // With wait 0.5 and dt 0.2, two steps leave 0.3 and 0.1; the third goes below zero, so
    // commands run in that step.
    if (wait > 0.0f) {
        wait -= dt;
    }
    RunQueuedCommands();
}

void RunQueuedCommands() {
    CommandQueue* queue = TheCommandQueue;
    if (queue == nullptr) {
        return;
    }
    // The conditions are tested again before each command, because the previous one may have
    // changed them.
    while (!queue->commands.empty() && queue->blockCounter >= 0 && !(queue->wait > 0.0f)) {
        // Taken out of the queue before it runs: the command may itself call Add, as VISMAP does,
        // and that can move the vector's elements.
        QueuedCommand command = std::move(queue->commands.front());
        queue->commands.erase(queue->commands.begin());
        if (!Engine.ExecuteCommand(command.name, command.arguments)) {
            LogPrintf("Command ^1%s(%s)^7 failed executing", command.name, command.arguments);
        }
    }
}

namespace {

// A script line holds at most this many bytes; the rest of a longer line (up to its end) is dropped.
constexpr std::size_t SCRIPT_LINE_BYTES = 1024;

void RunScriptLine(const std::string& line, bool immediate) {
    if (line.empty() || line[0] == ';') {
        return;
    }
    WString commandName;
    WString arguments;
    SplitCommandLine(WidenChars(line.data(), static_cast<int>(line.size())), commandName, arguments);
    if (immediate) {
        Engine.ExecuteCommand(commandName, arguments);
    } else if (TheCommandQueue != nullptr) {
        TheCommandQueue->Add(commandName, arguments);
    }
}

} // namespace

void ExecuteCommandFile(const WString& fileName, bool immediate) {
    std::unique_ptr<ReadStream> stream(OpenFile(fileName));
    if (stream->size == -1 && FileHasEntry(fileName)) {
        LogPrintf("Script ^1%s^7 cannot be read: none of its commands ran", fileName);
        return;
    }
    if (stream->size <= 0) {
        return; // a script that is missing or empty has no commands
    }
    std::string line;
    bool cut = false;
    auto endLine = [&] {
        if (cut) {
            // Only the command's name: the arguments may hold a secret.
            const std::size_t nameBytes = std::min<std::size_t>(line.find(' '), 32);
            LogPrintf("%s: a line of ^1%s^7 longer than %d bytes is cut", fileName,
                      WidenChars(line.data(), static_cast<int>(nameBytes)),
                      static_cast<int>(SCRIPT_LINE_BYTES - 1));
        }
        RunScriptLine(line, immediate);
        line.clear();
        cut = false;
    };
    std::int32_t left = stream->size;
    unsigned char byte = 0;
    bool afterCr = false;
    while (left > 0 && stream->Read(&byte, 1) == 1) {
        --left;
        // CR LF, LF and CR each end a line.
        const bool lfOfCrLf = afterCr && byte == 10;
        afterCr = byte == 13;
        // In CR LF the CR has already ended the line, so the LF is dropped. In CR LF LF the second
        // LF ends an empty line.
        if (lfOfCrLf) {
            continue;
        }
        if (byte == 13 || byte == 10) {
            endLine();
            continue;
        }
        if (line.size() < SCRIPT_LINE_BYTES - 1) {
            line.push_back(static_cast<char>(byte));
        } else {
            cut = true;
        }
    }
    if (left > 0) {
        // The part read so far is not run: its last line may be cut anywhere.
        LogPrintf("Script ^1%s^7 could not be read past byte %d of %d: its last line was dropped", fileName,
                  stream->size - left, stream->size);
        return;
    }
    // Runs a last line that has no line end. After a final line end the line is empty, and
    // RunScriptLine ignores it.
    endLine();
}

// Only the first blank is removed: "A  b" gives the name "A" and the arguments " b". The line must
// not be one of the outputs, as it is read again after outName is set.
void SplitCommandLine(const WString& line, WString& outName, WString& outArguments) {
    std::size_t blank = line.find(u' ');
    if (blank == WString::npos) {
        outName = line;
        outArguments.clear();
        return;
    }
    outName = line.substr(0, blank);
    outArguments = blank + 1 < line.size() ? line.substr(blank + 1) : WString();
}
