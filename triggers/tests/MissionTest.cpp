#include "core/files/FileProvider.h"
#include "core/files/FolderProvider.h"
#include "triggers/LogicTriggers.h"
#include "triggers/TriggersSubsystem.h"
#include "triggers/tests/FakeTriggerGame.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

// The build's data folder at the front of FileProviders while the object lives.
class DemoData {
public:
    DemoData() : provider(new FolderProvider(WidenString(KX_DATA_DIR) + u"\\")) {
        FileProviders.insert(FileProviders.begin(), provider);
    }
    ~DemoData() {
        FileProviders.erase(std::find(FileProviders.begin(), FileProviders.end(), provider));
        delete provider;
    }
    DemoData(const DemoData&) = delete;
    DemoData& operator=(const DemoData&) = delete;

private:
    FolderProvider* provider;
};

TEST(MissionTest, TheTimersDemoRunsHeadless) {
    RegisterTriggersSubsystem();
    DemoData data;
    FakeTriggerGame game;
    ASSERT_TRUE(game.LoadMission(u"Scripts\\Demo\\Timers.kxScript"));
    EXPECT_EQ(game.gameLog, (std::vector<WString>{u"Script started"}));
    auto* count = dynamic_cast<kxCountTrigger*>(game.scene->FindByClass(kxCountTriggerName.id));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->Count, 1);

    std::vector<float> scales;
    for (int i = 0; i < 60; ++i) {
        game.Step(0.1f);
        scales.push_back(game.timeScale);
    }
    // The timer runs out after 2 s; the slow-down then lasts 2 s of unscaled time.
    const auto first = std::find_if(scales.begin(), scales.end(), [](float s) { return s != 1.0f; });
    const auto last = std::find_if(scales.rbegin(), scales.rend(), [](float s) { return s != 1.0f; });
    ASSERT_NE(first, scales.end());
    const long begin = first - scales.begin();
    const long end = scales.rend() - last;
    EXPECT_GE(begin, 19);
    EXPECT_LE(begin, 20);
    EXPECT_GE(end - begin, 19);
    EXPECT_LE(end - begin, 21);
    EXPECT_NEAR(*std::min_element(scales.begin(), scales.end()), 0.5f, 1e-3f);
    EXPECT_EQ(scales.back(), 1.0f);

    kxTriggerText text;
    text.mode = 2;
    count->HandleMessage(kxTriggerTextName.id, &text, sizeof text, 0);
    EXPECT_EQ(text.text, u"2/10");
}

} // namespace
