// The lobby's turning car preview with the demo content's Demo car, drawn on the Direct3D 9 device over
// OpenGL (llvmpipe when headless).

#include "core/VarTree.h"
#include "frontend/pages/tests/DemoCarDeviceTest.h"
#include "net/lobby/LobbyFunctions.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

constexpr float TWO_PI = 6.2831853f;

class GaragePreviewTest : public DemoCarDeviceTest {
protected:
    void TearDown() override {
        preview.Release();
        DemoCarDeviceTest::TearDown();
    }

    // The image of one request; "x" and "y" only when given.
    Texture* Image(const char16_t* x, const char16_t* y) {
        kxMenuImage image;
        if (x != nullptr) {
            image.Params.Set(u"x", x);
        }
        if (y != nullptr) {
            image.Params.Set(u"y", y);
        }
        video->BeginScene();
        preview.HandleMessage(kxMenuImageName.id, &image, sizeof image, 0);
        video->EndScene();
        return image.Texture;
    }

    // A 256 x 256 picture, 0xRRGGBB.
    std::vector<std::uint32_t> Picture() { return Pixels(Image(nullptr, nullptr), 256, 256); }

    void Frames(float seconds, int count) {
        for (int i = 0; i < count; ++i) {
            kxGameMenuUpdate update;
            update.DeltaTime = seconds / static_cast<float>(count);
            update.Frame = static_cast<std::uint32_t>(i + 1);
            preview.HandleMessage(kxGameMenuUpdateName.id, &update, sizeof update, 0);
        }
    }

    kxMPGarageRender preview;
};

int NotCleared(const std::vector<std::uint32_t>& picture) {
    int count = 0;
    for (std::uint32_t pixel : picture) {
        count += pixel != 0 ? 1 : 0;
    }
    return count;
}

// One target per asked size, 256 x 256 without the parameters.
TEST_F(GaragePreviewTest, EachSizeHasOneTargetAndTheDefaultIs256By256) {
    struct Case {
        const char16_t* x;
        const char16_t* y;
        float width;
        float height;
        std::size_t targets;
    };
    const Case cases[] = {{u"256", u"256", 256.0f, 256.0f, 1},
                          {u"128", u"64", 128.0f, 64.0f, 2},
                          {u"256", u"256", 256.0f, 256.0f, 2},
                          {nullptr, nullptr, 256.0f, 256.0f, 2},
                          {u"128", nullptr, 128.0f, 256.0f, 3}};
    std::vector<Texture*> seen;
    for (const Case& c : cases) {
        Texture* texture = Image(c.x, c.y);
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->GetSize().x, c.width);
        EXPECT_EQ(texture->GetSize().y, c.height);
        EXPECT_EQ(preview.targets.size(), c.targets);
        seen.push_back(texture);
    }
    EXPECT_EQ(seen[0], seen[2]);
    EXPECT_EQ(seen[0], seen[3]);
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_EQ(ToNarrow(preview.targets[0].colour->GetName()), "CarViewer");
    // A size that is no picture makes none.
    EXPECT_EQ(Image(u"0", u"64"), nullptr);
    EXPECT_EQ(Image(u"x", u"64"), nullptr);
    EXPECT_EQ(preview.targets.size(), 3u);
}

// Nothing is drawn before a car is chosen; then the car fills part of the picture, and it turns: one
// full turn in 2 pi seconds of frames, and a picture a radian later differs.
TEST_F(GaragePreviewTest, TheChosenCarIsDrawnAndTurnsOneRadianPerSecond) {
    EXPECT_EQ(NotCleared(Picture()), 0);

    preview.SetCar(demo, 0);
    ASSERT_NE(preview.model, nullptr);
    const std::vector<std::uint32_t> first = Picture();
    const int car = NotCleared(first);
    EXPECT_GT(car, 256 * 256 / 20);
    EXPECT_LT(car, 256 * 256 * 9 / 10);

    Frames(TWO_PI, 60);
    EXPECT_NEAR(preview.angle, TWO_PI, 1.0e-4f);
    Frames(1.0f, 4);
    const std::vector<std::uint32_t> later = Picture();
    int differing = 0;
    for (std::size_t i = 0; i < first.size(); ++i) {
        differing += first[i] != later[i] ? 1 : 0;
    }
    EXPECT_GT(differing, 256 * 256 / 50);
    EXPECT_GT(NotCleared(later), 256 * 256 / 20);

    // No car leaves the picture empty.
    preview.SetCar(nullptr, 0);
    EXPECT_EQ(preview.model, nullptr);
    EXPECT_EQ(NotCleared(Picture()), 0);
}

} // namespace
