#pragma once
// The one global logger and its sinks. Every message has a level from 0 to 3 and reaches each sink
// whose level is at least that. Any thread may log; sinks write under the logger's re-entrant lock.
// Every message passes the secrets rule (core/Secrets.h) before any sink sees it.

#include "core/CriticalSection.h"
#include "core/EngineString.h"
#include "core/Format.h"
#include "core/Secrets.h"

#include <vector>

class Logger;

// The base of every output attached to the logger (consoles, console windows, RTF files).
class LogSink {
public:
    LogSink();
    // Leaves the owning logger first, so a deleted sink is never written to.
    virtual ~LogSink();
    // Stores the level; when attached, the owner recomputes its own level.
    virtual void SetLevel(int newLevel);
    virtual int GetLevel();
    virtual void Write(const WString& text) = 0;

    int level = 0;
    Logger* owner = nullptr;
    WString name;
};

class Logger {
public:
    virtual ~Logger() = default;
    // The level becomes the highest level of any attached sink (0 with none).
    virtual void RecomputeLevel() = 0;
    // Takes ownership; the sink gets the logger's current level.
    virtual void AddSink(LogSink* sink) = 0;
    // Gives the sink back to the caller (not deleted).
    virtual void RemoveSink(LogSink* sink) = 0;
    // Sets the logger's and every sink's level.
    virtual void SetLevel(int newLevel) = 0;
    // Hands the text to every sink whose level is at least `messageLevel`, in the order attached.
    virtual void Deliver(int messageLevel, const MaskedText& text) = 0;

    // The text with secret values masked (MaskSecrets), then Deliver.
    void Write(int messageLevel, const WString& text) { Deliver(messageLevel, MaskSecrets(text)); }

    // Formats with the engine formatter, secret values in the arguments masked (FormatMasked), then
    // Deliver.
    template <typename... Args>
    void Printf(int messageLevel, const char* format, const Args&... args) {
        const FormatArg list[] = {FormatArg(args)..., FormatArg()};
        Deliver(messageLevel, FormatMasked(format, FormatArgs(list, sizeof...(Args))));
    }

    int GetLevel() const { return level; }

protected:
    int level = 0;
    CriticalSection lock;
};

// The global logger: exists before main runs and until the process ends.
Logger* GetLogger();

// Level 0, always.
template <typename... Args>
void LogPrintf(Logger* logger, const char* format, const Args&... args) {
    logger->Printf(0, format, args...);
}
// Level 1, formatted only when the logger's level is at least 0.
template <typename... Args>
void LogError(Logger* logger, const char* format, const Args&... args) {
    if (logger->GetLevel() >= 0) {
        logger->Printf(1, format, args...);
    }
}
// Level 2, formatted only when the logger's level is at least 1.
template <typename... Args>
void LogInfo(Logger* logger, const char* format, const Args&... args) {
    if (logger->GetLevel() >= 1) {
        logger->Printf(2, format, args...);
    }
}
// Level 3, formatted only when the logger's level is at least 2.
template <typename... Args>
void LogDebug(Logger* logger, const char* format, const Args&... args) {
    if (logger->GetLevel() >= 2) {
        logger->Printf(3, format, args...);
    }
}

// The same through the global logger.
template <typename... Args>
void LogPrintf(const char* format, const Args&... args) {
    LogPrintf(GetLogger(), format, args...);
}
template <typename... Args>
void LogError(const char* format, const Args&... args) {
    LogError(GetLogger(), format, args...);
}
template <typename... Args>
void LogInfo(const char* format, const Args&... args) {
    LogInfo(GetLogger(), format, args...);
}
template <typename... Args>
void LogDebug(const char* format, const Args&... args) {
    LogDebug(GetLogger(), format, args...);
}

// Guard clauses: test a condition, log it with the function, file and line at level 1, return the
// documented fallback.
void LogFailedCondition(const char* function, const char* file, int line, const char* condition);
void LogFailedIndex(const char* function, const char* file, int line, const char* indexText, long long index,
                    long long size);

#define KX_FAIL_COND(cond)                                                                                   \
    do {                                                                                                     \
        if (cond) {                                                                                          \
            LogFailedCondition(__func__, __FILE__, __LINE__, #cond);                                         \
            return;                                                                                          \
        }                                                                                                    \
    } while (0)

#define KX_FAIL_COND_V(cond, fallback)                                                                       \
    do {                                                                                                     \
        if (cond) {                                                                                          \
            LogFailedCondition(__func__, __FILE__, __LINE__, #cond);                                         \
            return fallback;                                                                                 \
        }                                                                                                    \
    } while (0)

#define KX_FAIL_NULL_V(pointer, fallback) KX_FAIL_COND_V((pointer) == nullptr, fallback)

#define KX_FAIL_INDEX_V(index, size, fallback)                                                               \
    do {                                                                                                     \
        if ((index) < 0 || static_cast<long long>(index) >= static_cast<long long>(size)) {                  \
            LogFailedIndex(__func__, __FILE__, __LINE__, #index, static_cast<long long>(index),              \
                           static_cast<long long>(size));                                                    \
            return fallback;                                                                                 \
        }                                                                                                    \
    } while (0)
