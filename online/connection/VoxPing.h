#pragma once
// The ping test of the lobby login: ten ICMP echoes to the service's host (VOX_PINGHOST, else
// VOX_HOSTNAME0) on a detached worker thread; the mean reply time in seconds, each unanswered echo
// counted as 10 s, goes to VoxPingResult.

#include "core/EngineString.h"

#include <functional>

struct IcmpEchoResult;

// One echo: 1 with the result, 0 when unanswered (IcmpEcho's signature without count and sizes).
using VoxPingEcho = std::function<int(const WString& host, IcmpEchoResult& result)>;
using VoxPingSleep = std::function<void(unsigned milliseconds)>;

// The test's steps under the result's lock: the echoes, the log lines, the stored result; returns it.
float RunPingTest(const WString& host, const VoxPingEcho& echo, const VoxPingSleep& sleep);
// The host setting, then RunPingTest with IcmpEcho (5000 ms, 32 bytes) and Sleep on a worker thread
// of priority 0.5, its handle released at once. Without a host (neither setting) no test runs, logged.
void StartPingTest();
// The last result in seconds; 0 when none succeeded. Does not wait for a running test.
float VoxPingResult();
