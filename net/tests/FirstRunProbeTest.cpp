// The first-run detection's listen probe as the network layer fills it: a transport server really
// listening on port 2345 of any address and freeing it at once; with the port taken the detection logs
// it and goes on.

#include "core/Engine.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "lighting/PerfTest.h"
#include "net/NetSubsystem.h"
#include "net/transport/NetServer.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

class FirstRunProbeTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        RegisterNetSubsystem();
    }
    void TearDown() override {
        FirstRunListenProbe() = nullptr;
        FolderFixture::TearDown();
    }
};

TEST_F(FirstRunProbeTest, TheProbeListensOnThePortAndFreesIt) {
    ASSERT_TRUE(FirstRunListenProbe());
    EXPECT_TRUE(FirstRunListenProbe()(u" ", 2345, false));
    // Freed: the port can be listened on again, on loopback and then by the probe once more.
    {
        NetServer holder;
        ASSERT_TRUE(holder.Listen(u"127.0.0.1", 2345, false));
        EXPECT_EQ(holder.ListenPort(), 2345);
        EXPECT_EQ(holder.udp, winsock::INVALID_SOCKET);
        // While it is held the probe's any-address listener cannot be made: it binds that port itself.
        LogCapture log;
        EXPECT_FALSE(FirstRunListenProbe()(u" ", 2345, false));
        EXPECT_TRUE(log.Contains("Failed creating TCP socket"));
        holder.Close();
    }
    EXPECT_TRUE(FirstRunListenProbe()(u" ", 2345, false));
}

TEST_F(FirstRunProbeTest, WithThePortTakenTheDetectionLogsAndGoesOn) {
    NetServer holder;
    ASSERT_TRUE(holder.Listen(u" ", 2345, false));
    EngineVideo* device = Engine.video;
    Engine.video = nullptr;
    LogCapture log;
    DetectFirstRun(u"");
    Engine.video = device;
    const auto probe = std::find_if(log.lines.begin(), log.lines.end(), [](const WString& line) {
        return line.find(u"DETECTFIRSTRUN: port 2345 could not be opened") != WString::npos;
    });
    const auto next = std::find_if(log.lines.begin(), log.lines.end(), [](const WString& line) {
        return line.find(u"DETECTFIRSTRUN: no video device") != WString::npos;
    });
    ASSERT_NE(probe, log.lines.end());
    ASSERT_NE(next, log.lines.end());
    EXPECT_LT(probe - log.lines.begin(), next - log.lines.begin());
    holder.Close();
}

} // namespace
