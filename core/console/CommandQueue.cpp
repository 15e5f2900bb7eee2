#include "core/console/CommandQueue.h"

#include "core/Engine.h"
#include "core/Logger.h"
#include "core/files/FileProvider.h"

#include <memory>

CommandQueue* TheCommandQueue = nullptr;

CommandQueue::CommandQueue() {
    RegisterApplicationCommands();
}

void CommandQueue::Add(const WString& commandName, const WString& commandArguments) {
    commands.push_back({commandName, commandArguments});
}

void CommandQueue::Step(float dt) {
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
    while (!queue->commands.empty() && queue->blockCounter >= 0 && !(queue->wait > 0.0f)) {
        QueuedCommand command = std::move(queue->commands.front());
        queue->commands.erase(queue->commands.begin());
        if (!Engine.ExecuteCommand(command.name, command.arguments)) {
            LogPrintf("Command ^1%s(%s)^7 failed executing", command.name, command.arguments);
        }
    }
}

namespace {

// A script line holds at most this many bytes; the rest of a longer line (up to its CR) is dropped.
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
    if (stream->size <= 0) {
        return;
    }
    std::string line;
    std::int32_t left = stream->size;
    unsigned char byte = 0;
    bool skipNext = false;
    while (left > 0 && stream->Read(&byte, 1) == 1) {
        --left;
        if (skipNext) {
            skipNext = false;
            continue;
        }
        if (byte == 13) {
            RunScriptLine(line, immediate);
            line.clear();
            skipNext = true; // the byte after a CR is dropped, whatever it is
            continue;
        }
        if (line.size() < SCRIPT_LINE_BYTES - 1) {
            line.push_back(static_cast<char>(byte));
        }
    }
    RunScriptLine(line, immediate);
}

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
