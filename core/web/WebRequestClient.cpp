/*
 * Runs HTTP GETs on worker threads and hands their bodies to the XML parser on the main thread.
 * Request either starts a worker or queues the job; a worker that finishes one job takes the next
 * from the queue before it ends. Client and workers meet in Shared, whose lock covers the replies,
 * the queue and the worker count. OnFrame empties the replies, so nothing is parsed unless frames
 * keep running.
 */
#include "core/web/WebRequestClient.h"

#include "core/ContainerUtil.h"
#include "core/CriticalSection.h"
#include "core/Logger.h"
#include "core/Thread.h"
#include "platform/httpkit/HttpKit.h"

#include <atomic>
#include <deque>
#include <string>
#include <vector>

namespace {

std::atomic<int> requestThreads{0};

} // namespace

// One request: the client's inner state, host + page, and the query text. Owned by the worker that
// runs it, or by the inner state while it waits.
struct WebRequestClient::Job {
    // A waiting job sits in the queue of the very state it keeps alive. That cycle ends when a
    // worker takes the job or the client's destructor clears the queue.
    std::shared_ptr<Shared> owner;
    WString url;
    WString data;
};

// What the client shares with its workers; it lives until the last of them ends.
struct WebRequestClient::Shared {
    Shared() { lock.Init(); }

    CriticalSection lock;
    bool open = true; // false once the client is gone: replies are dropped, waiting jobs never start
    std::vector<std::string> replies;
    std::deque<std::unique_ptr<Job>> waiting;
    // Workers counted against MAX_IN_FLIGHT. One that moves on to a waiting job keeps its place.
    int inFlight = 0;
};

WebRequestClient::WebRequestClient() : shared(std::make_shared<Shared>()) {
    Engine.frameListeners.push_back(this);
}

WebRequestClient::~WebRequestClient() {
    // The list holds FrameListener pointers, and with two base classes that address can differ
    // from `this`, hence the cast.
    RemoveFromVector(Engine.frameListeners, static_cast<FrameListener*>(this));
    CriticalSectionLock hold(shared->lock);
    shared->open = false;
    shared->waiting.clear();
    shared->replies.clear();
}

void WebRequestClient::SetHost(const WString& newHost) {
    host = newHost;
    Reset();
}

void WebRequestClient::Request(const WString& page, const WString& data) {
    auto job = std::make_unique<Job>(Job{shared, host + page, data});
    {
        CriticalSectionLock hold(shared->lock);
        // With eight in flight the ninth job waits here, and no thread is started for it.
        if (shared->inFlight >= MAX_IN_FLIGHT) {
            shared->waiting.push_back(std::move(job));
            return;
        }
        ++shared->inFlight;
    }
    // StartWorker takes over the raw pointer and deletes the job itself on failure.
    if (!StartWorker(job.release())) {
        CriticalSectionLock hold(shared->lock);
        --shared->inFlight;
    }
}

void WebRequestClient::RequestV(const WString& page, const char* format, FormatArgs args) {
    Request(page, VFormat(format, args));
}

void WebRequestClient::NoteRequest(const WString& page) {
    (void)page;
}

void WebRequestClient::OnFrame(float dt) {
    (void)dt;
    std::vector<std::string> replies;
    {
        CriticalSectionLock hold(shared->lock);
        // The swap keeps the lock short, so workers are not held up while the replies are parsed.
        replies.swap(shared->replies);
    }
    for (const std::string& reply : replies) {
        if (InErrorState()) {
            Reset();
        }
        Parse(reply);
    }
}

int WebRequestClient::RunningRequestThreads() {
    return requestThreads.load();
}

bool WebRequestClient::StartWorker(Job* job) {
    // Counted before the start, as a quick worker could otherwise lower the count before it was
    // raised.
    ++requestThreads;
    Thread* thread = nullptr;
    if (!StartThread(thread, RunJob, job, 0.5f)) {
        delete job;
        --requestThreads;
        return false;
    }
    Thread::Release(thread);
    return true;
}

int WebRequestClient::RunJob(Thread** self, void* argument) {
    (void)self;
    std::unique_ptr<Job> job(static_cast<Job*>(argument));
    while (job != nullptr) {
        std::string body;
        const bool ok = Fetch(*job, body);
        // Keeps the state alive once the job is gone. It is declared before the lock holder and so
        // destroyed after it: if this is the last reference, the lock is released before the state
        // is freed.
        const std::shared_ptr<Shared> owner = std::move(job->owner);
        job.reset();
        CriticalSectionLock hold(owner->lock);
        if (owner->open && ok) {
            owner->replies.push_back(std::move(body));
        }
        // Looking at the queue and giving up the place happen under one lock, so Request cannot
        // count this worker as busy and queue a job it will no longer see.
        if (owner->open && !owner->waiting.empty()) {
            job = std::move(owner->waiting.front());
            owner->waiting.pop_front();
        } else {
            --owner->inFlight;
        }
    }
    // Lowered after the loop has let go of its client state, so a count of 0 means that no worker
    // still holds any.
    --requestThreads;
    return 0;
}

bool WebRequestClient::Fetch(const Job& job, std::string& outBody) {
    const httpkit::GetResult result = httpkit::QuickGet(win32::ToUtf8(job.url + job.data), outBody);
    if (result.ok) {
        return true;
    }
    // Host and page only: the query may hold names and addresses.
    const WString shown = job.url.substr(0, job.url.find(u'?'));
    LogPrintf("Web request %s failed: %S", shown, result.error);
    return false;
}

WString PercentEncode(const WString& text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    WString out;
    // The bytes are taken as unsigned because those from 0x80 up would be negative in a signed
    // char and break the HEX index. U+00E9 is C3 A9 in UTF-8 and becomes "%C3%A9"; a "%" becomes
    // "%25", so encoding twice changes the text.
    for (const unsigned char byte : win32::ToUtf8(text)) {
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' || byte == '.' ||
                           byte == '~';
        if (plain) {
            out.push_back(static_cast<char16_t>(byte));
        } else {
            out.push_back(u'%');
            out.push_back(static_cast<char16_t>(HEX[byte >> 4]));
            out.push_back(static_cast<char16_t>(HEX[byte & 15]));
        }
    }
    return out;
}
