/*
 * Measures how quickly the lobby host answers and keeps the latest figure. StartPingTest picks the
 * host on the calling thread and gives a heap copy to a worker, which runs RunPingTest with the
 * real echo and sleep. A lock keeps two tests from overlapping, while the result is an atomic that
 * readers load without waiting for that lock.
 */
#include "online/connection/VoxPing.h"

#include "core/Engine.h"
#include "core/Logger.h"
#include "core/Thread.h"
#include "core/VarTree.h"
#include "net/IcmpEcho.h"
#include "platform/win32/Threads.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace {

std::mutex& PingLock() {
    static std::mutex lock;
    return lock;
}

std::atomic<float>& PingResult() {
    static std::atomic<float> result{0.0f};
    return result;
}

int PingThread(Thread** self, void* argument) {
    (void)self;
    std::unique_ptr<WString> host(static_cast<WString*>(argument));
    RunPingTest(
        *host, [](const WString& to, IcmpEchoResult& result) { return IcmpEcho(to, result, 10, 5000, 32); },
        [](unsigned ms) { win32::Sleep(ms); });
    return 0;
}

} // namespace

float RunPingTest(const WString& host, const VoxPingEcho& echo, const VoxPingSleep& sleep) {
    std::lock_guard<std::mutex> guard(PingLock());
    double sum = 0.0;
    int failures = 0;
    for (int i = 0; i < 10; ++i) {
        IcmpEchoResult result{};
        if (echo(host, result) == 0) {
            ++failures;
            continue;
        }
        // Milliseconds to seconds and the mean of ten in one division. Nine replies of 50 ms add
        // 0.045 and one failure adds 1 below, giving 1.045 s.
        sum += result.roundTrip / 10000.0;
        LogPrintf("Ping response time is %dms", static_cast<int>(result.roundTrip));
        if (result.roundTrip < 1000) {
            sleep(1000 - result.roundTrip);
        }
    }
    float value = 0.0f;
    if (failures == 10) {
        LogPrintf("Ping failed!");
    } else {
        value = static_cast<float>(sum + failures);
        LogPrintf("Final ping is %.2fms", static_cast<double>(value) * 1000.0);
    }
    PingResult().store(value);
    return value;
}

void StartPingTest() {
    WString host = ConsoleVariables.GetString(u"VOX_PINGHOST", WString());
    if (host.empty()) {
        host = ConsoleVariables.GetString(u"VOX_HOSTNAME0", WString());
    }
    if (host.empty()) {
        LogPrintf("Ping test skipped: no service host");
        return;
    }
    auto* argument = new WString(host);
    Thread* thread = nullptr;
    // Once started, the worker owns the string and frees it; only a failed start leaves that to
    // this function.
    if (!StartThread(thread, &PingThread, argument, 0.5f)) {
        delete argument;
        return;
    }
    Thread::Release(thread);
}

float VoxPingResult() {
    return PingResult().load();
}
