#pragma once
// WebRequestClient: the base of every web caller. Request fetches host + page + data with one HTTP GET
// on a detached worker thread (at most MAX_IN_FLIGHT of a client at once; the others wait in the client,
// in order); the frame update parses the replies on the main thread in arrival order as the
// continuation of one XML stream inside the Root of the last SetHost. Main thread, except the workers,
// which share only the client's inner state (queue and lock) and outlive the client safely.

#include "core/Engine.h"
#include "core/Format.h"
#include "core/web/XmlStreamParser.h"

#include <memory>

class Thread;

class WebRequestClient : public XmlStreamParser, public FrameListener {
public:
    static constexpr int MAX_IN_FLIGHT = 8;

    // Empty host and queue; appends itself to Engine.frameListeners.
    WebRequestClient();
    // Leaves the frame listeners. Requests still running drop their replies; waiting ones never start.
    ~WebRequestClient() override;

    // Stores the host (the prefix of every URL) and restarts the stream.
    void SetHost(const WString& newHost);
    // GETs host + page + data (joined as they stand: callers percent-encode their values) on a worker
    // thread at priority 0.5. Returns at once. A failed GET logs one line with the host and page (never
    // the query) and gives no reply.
    void Request(const WString& page, const WString& data);
    // The data formatted printf-style from a narrow format, then Request.
    void RequestV(const WString& page, const char* format, FormatArgs args);
    template <typename... Args>
    void RequestF(const WString& page, const char* format, const Args&... args) {
        const FormatArg list[] = {FormatArg(args)..., FormatArg()};
        RequestV(page, format, FormatArgs(list, sizeof...(Args)));
    }
    // Called by the web callers before each request; does nothing.
    void NoteRequest(const WString& page);

    // The frame update: takes the replies queued so far and parses each in arrival order, outside the
    // lock (a reply arriving meanwhile waits for the next update). A reply after one that put the stream
    // in its error state starts a fresh stream.
    void OnFrame(float dt) override;

    // Request threads of every client still running in the process.
    static int RunningRequestThreads();

    WString host;

private:
    struct Shared;
    struct Job;

    static int RunJob(Thread** self, void* argument);
    // One GET on the worker; the body on success.
    static bool Fetch(const Job& job, std::string& outBody);
    // Starts a worker for the job; false (the job dropped) when no thread could be started.
    static bool StartWorker(Job* job);

    std::shared_ptr<Shared> shared;
};

// Percent-encodes the text's UTF-8 bytes but letters, digits and "-_.~", for a query's values.
WString PercentEncode(const WString& text);
