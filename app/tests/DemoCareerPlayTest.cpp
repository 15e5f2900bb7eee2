// The demo career played with the mouse, in-process on the Direct3D 9 device over OpenGL (llvmpipe
// when headless): a profile made on the profile page, the Demo bought in the shop, painted and its
// engine upgraded in the garage, an opponent set up, then the career released and started again and the
// profile loaded, with the car, its paint and its level read back.

#include "app/tests/DemoGameFixture.h"
#include "app/tests/DemoPlayFixture.h"
#include "app/tests/MenuPageClicks.h"
#include "cars/definitions/CarDefinition.h"
#include "core/Engine.h"
#include "frontend/career/CareerLoader.h"
#include "frontend/career/CareerProfile.h"
#include "frontend/career/CareerSubsystem.h"
#include "frontend/career/Garage.h"
#include "frontend/career/ProfilePage.h"
#include "frontend/career/Tuning.h"
#include "frontend/pages/garage/GarageScene.h"
#include "frontend/pages/results/HighScoreFunctions.h"
#include "game/GameRoot.h"
#include "game/race/Finish.h"
#include "render/tests/DeviceTestSupport.h"
#include "ui/GameMenu.h"
#include "ui/MenuFile.h"
#include "ui/MultiList.h"
#include "ui/Panel.h"
#include "ui/TextButton.h"

#include <cstdio>
#include <gtest/gtest.h>

namespace {

constexpr float CAREER_PLAY_FRAME = 1.0f / 60.0f;

// The career pages as a player clicks them, over a fixture of the demo played in-process.
template <typename Fixture>
class CareerPages : public Fixture {
protected:
    void Frames(int n) {
        for (int i = 0; i < n; ++i) {
            this->Frame();
        }
    }
    // The menu shown: the top of the stack.
    kxPanel* Page() const {
        return MainMenu->Stack.empty() ? nullptr : dynamic_cast<kxPanel*>(MainMenu->Stack.back());
    }
    // The screen centre of the page's text item whose Clicked function (and parameter, when given) match.
    bool FindButton(const WString& function, int& x, int& y, const WString& link = WString()) {
        kxPanel* page = Page();
        if (page == nullptr) {
            return false;
        }
        for (kxGameMenuItem* child : page->Children) {
            auto* text = dynamic_cast<kxTextButton*>(child);
            if (text == nullptr) {
                continue;
            }
            for (const MenuFuncBinding& binding : text->ClickedFunctions) {
                if (binding.Name == function &&
                    (link.empty() || binding.Params.GetString(u"Link", u"") == link)) {
                    Centre(*page, nullptr, *text, x, y);
                    return true;
                }
            }
        }
        return false;
    }
    // The page's list whose Items function is that one.
    kxMultiList* FindList(const WString& function) { return FindItemsList(*Page(), function); }
    // The centre of an item of the page, or of a row of one of its lists.
    static void Centre(kxPanel& page, kxMultiList* list, kxGameMenuItem& item, int& x, int& y) {
        MenuItemCentre(page, list, item, x, y);
    }
    void ClickButton(const WString& function, const WString& link = WString()) {
        int x = 0;
        int y = 0;
        std::string seen;
        if (Page() != nullptr) {
            for (kxGameMenuItem* child : Page()->Children) {
                if (auto* text = dynamic_cast<kxTextButton*>(child)) {
                    for (const MenuFuncBinding& binding : text->ClickedFunctions) {
                        seen += ToNarrow(binding.Name) + "(" +
                                ToNarrow(binding.Params.GetString(u"Link", u"")) + ") ";
                    }
                }
            }
        }
        ASSERT_TRUE(FindButton(function, x, y, link))
            << ToNarrow(function) << " " << ToNarrow(link) << " among " << seen << " of "
            << MainMenu->Stack.size();
        this->ClickAt(x, y);
        this->Frames(2);
    }
    void ClickRow(const WString& function, std::size_t row) {
        int x = 0;
        int y = 0;
        ASSERT_TRUE(MenuRowCentre(*Page(), function, row, x, y)) << ToNarrow(function) << " row " << row;
        this->ClickAt(x, y);
        this->Frames(2);
    }
    // The release step and a new start, then the profile of that file loaded from the profile page.
    void StartAgainAndLoad(const WString& path) {
        ReleaseRacingFunctions();
        LoadRacingFunctions();
        MainMenu->Stack.clear();
        ShowMainMenu();
        this->Frame();
        ClickButton(u"kxPushLinkFunc", u"Profiles.kxMenu");
        kxMultiList* profiles = FindList(u"kxProfiles");
        ASSERT_NE(profiles, nullptr);
        std::size_t row = 0;
        while (row < profiles->ItemArea.Children.size() &&
               profiles->ItemArea.Children[row]->IntName != path) {
            ++row;
        }
        ClickRow(u"kxProfiles", row);
        ClickButton(u"kxLoadProfile");
    }
    // The last presented frame as a binary PPM below the test output folder, for a look.
    void Keep(const char* name) {
        const std::vector<std::uint32_t> pixels = GrabFrame(*this->video, Fixture::WIDTH, Fixture::HEIGHT);
        if (const char* folder = std::getenv("KX_SHOTS")) {
            std::FILE* file = std::fopen((std::string(folder) + "/" + name + ".ppm").c_str(), "wb");
            if (file != nullptr) {
                std::fprintf(file, "P6 %d %d 255\n", Fixture::WIDTH, Fixture::HEIGHT);
                for (std::uint32_t pixel : pixels) {
                    const unsigned char rgb[3] = {static_cast<unsigned char>(pixel >> 16),
                                                  static_cast<unsigned char>(pixel >> 8),
                                                  static_cast<unsigned char>(pixel)};
                    std::fwrite(rgb, 1, 3, file);
                }
                std::fclose(file);
            }
        }
    }
};

class DemoCareerPlayTest : public CareerPages<DemoPlayFixture> {
protected:
    void AfterInput() override {
        RegisterCareerSubsystem();
        RegisterGarageScene();
        ProfilePage() = ProfilePageState();
        LoadProfileFunctions();
        LoadRacingFunctions();
    }
    void TearDown() override {
        ReleaseRacingFunctions();
        ReleaseProfileFunctions();
        ReleaseGarageScene();
        ReleaseCarDefinitions();
        DemoPlayFixture::TearDown();
    }
    void Frame() override {
        input->Update(CAREER_PLAY_FRAME);
        MainMenu->Input();
        MainMenu->Update(CAREER_PLAY_FRAME, 0);
        RunDeferredSave(CAREER_PLAY_FRAME);
        video->BeginScene();
        video->Clear(1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0);
        MainMenu->Render(0.0f, 0.0f);
        video->EndScene();
        video->Present();
        ++Engine.frameCounter;
    }
    static OwnedCar* Owned() {
        CareerProfile* profile = CurrentProfile();
        return profile != nullptr && !profile->ownedCars.empty() ? &profile->ownedCars[0] : nullptr;
    }
};

TEST_F(DemoCareerPlayTest, TheDemoIsBoughtPaintedAndUpgradedAndComesBackWithTheProfile) {
    Frame();
    // The profile page: a new profile of the account's name.
    ClickButton(u"kxPushLinkFunc", u"Profiles.kxMenu");
    ClickButton(u"kxCreateProfile");
    ASSERT_NE(CurrentProfile(), nullptr);
    const WString path = CurrentProfile()->filePath;
    EXPECT_EQ(CurrentProfile()->money, 10000);

    // Career, then the shop: the Demo on offer turns in the garage; buying it costs its price.
    ClickButton(u"kxPushLinkFunc", u"Career.kxMenu");
    ClickButton(u"kxPushLinkFunc", u"Shop.kxMenu");
    ClickRow(u"kxAvailableCars", 0);
    ASSERT_NE(CurrentProfile()->activeShopCar, nullptr);
    EXPECT_EQ(CurrentProfile()->activeShopCar->name, u"Demo");
    const CarDisplaySlot& slot = TheGarageScene()->Slot(0);
    ASSERT_NE(slot.definition, nullptr);
    EXPECT_EQ(slot.definition->Name, u"Demo");
    Frames(3);
    Keep("shop");
    ClickButton(u"kxBuyCar");
    ASSERT_NE(Owned(), nullptr);
    EXPECT_EQ(CurrentProfile()->money, 2000);

    // The garage: the second paint previewed, then applied; the engine's next level bought.
    ClickButton(u"kxPushLinkFunc", u"Garage.kxMenu");
    ClickRow(u"kxCarSkins", 1);
    EXPECT_EQ(slot.skin, 1);
    EXPECT_EQ(SetupSkin(Owned()->setup), 0u) << "a swatch only previews";
    ClickButton(u"kxCarSkins");
    EXPECT_EQ(SetupSkin(Owned()->setup), 1u);
    const float before = SharedPerformance().Time100;
    ClickButton(u"kxBuyEngine");
    EXPECT_EQ(Owned()->setup.PowerLevel1(), 1);
    EXPECT_EQ(CurrentProfile()->money, 2000);
    ClickButton(u"kxBuyEngine");
    EXPECT_EQ(Owned()->setup.PowerLevel1(), 2);
    EXPECT_EQ(CurrentProfile()->money, 500);
    EXPECT_LT(SharedPerformance().Time100, before) << "a better time";
    EXPECT_EQ(slot.definition->Name, u"Demo");
    EXPECT_EQ(slot.skin, 1);
    Frames(3);
    Keep("garage");

    // The opponents: the first one's skill raised and the first one switched off and on again.
    ClickButton(u"kxPushLinkFunc", u"Opponents.kxMenu");
    const std::int32_t skill = CurrentProfile()->opponents[0].skill;
    ClickButton(u"kxAISkill");
    EXPECT_EQ(CurrentProfile()->opponents[0].skill, (skill + 1) % 4);
    ClickButton(u"kxAIEnabled");
    EXPECT_EQ(CurrentProfile()->opponents[0].enabled, 0);
    Frames(3);
    Keep("opponents");
    ClickButton(u"kxAIEnabled");
    EXPECT_EQ(CurrentProfile()->opponents[0].enabled, 1);
    ClickRow(u"kxAICars", 1);
    EXPECT_EQ(CurrentProfile()->opponents[0].car, 1u);
    ASSERT_NE(TheGarageScene()->Slot(1).definition, nullptr);
    EXPECT_EQ(TheGarageScene()->Slot(1).definition->Name, u"DemoCop");

    // The release step and a new start; the profile loaded from the profile page.
    StartAgainAndLoad(path);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(CurrentProfile(), nullptr);
    EXPECT_EQ(CurrentProfile()->filePath, path);
    ASSERT_NE(Owned(), nullptr);
    ASSERT_NE(Owned()->car, nullptr);
    EXPECT_EQ(Owned()->car->name, u"Demo");
    EXPECT_EQ(SetupSkin(Owned()->setup), 1u);
    EXPECT_EQ(Owned()->setup.PowerLevel1(), 2);
    EXPECT_EQ(CurrentProfile()->money, 500);
    EXPECT_EQ(CurrentProfile()->opponents[0].skill, (skill + 1) % 4);
    EXPECT_EQ(CurrentProfile()->opponents[0].car, 1u);
}

} // namespace

namespace {

// The tuning page's curves on the same device: one sprite batch a curve gives the pixels of one
// rectangle a sample.
class DemoCurveTest : public DemoPlayFixture {
protected:
    void Frame() override {}
    std::vector<std::uint32_t> Draw(bool batched) {
        video->BeginScene();
        video->Clear(0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0);
        DrawSpeedCurve(*renderer, AREA, current->Speeds, {0.0f, 1.0f, 0.0f, 1.0f}, batched);
        DrawSpeedCurve(*renderer, AREA, upgrade->Speeds, {1.0f, 0.0f, 0.0f, 1.0f}, batched);
        video->EndScene();
        video->Present();
        return GrabFrame(*video, WIDTH, HEIGHT);
    }
    static constexpr FloatRect AREA = {100.0f, 100.0f, 775.0f, 500.0f};
    std::unique_ptr<LaunchPerformance> current = std::make_unique<LaunchPerformance>();
    std::unique_ptr<LaunchPerformance> upgrade = std::make_unique<LaunchPerformance>();
};

TEST_F(DemoCurveTest, TheBatchedCurvesDrawTheSamePixelsAsOneRectangleASample) {
    LoadCarDefinitions();
    const std::int32_t demo = FindCarIndexByName(u"Demo", false);
    ASSERT_GE(demo, 0);
    ControlBlock setup(false);
    setup.SetPowerScales1(1, 1.25f);
    SimulateCarPerformance(*CarDefinitions().data[demo], setup, *current);
    setup.SetPowerLevel1(1);
    SimulateCarPerformance(*CarDefinitions().data[demo], setup, *upgrade);
    const std::vector<std::uint32_t> batched = Draw(true);
    EXPECT_EQ(batched, Draw(false));
    // Every column of the area has a green pixel; where the speeds have grown apart the red curve runs
    // above the green one.
    const auto top = [&](int x, std::uint32_t colour) {
        for (int y = 0; y < HEIGHT; ++y) {
            if ((batched[static_cast<std::size_t>(y * WIDTH + x)] & 0xFFFFFF) == colour) {
                return y;
            }
        }
        return -1;
    };
    for (int x = 100; x < 775; ++x) {
        ASSERT_TRUE(top(x, 0x00FF00) >= 0 || top(x, 0xFF0000) >= 0) << "column " << x;
    }
    EXPECT_GE(top(700, 0x00FF00), 0);
    EXPECT_LT(top(700, 0xFF0000), top(700, 0x00FF00));
    ReleaseCarDefinitions();
}

} // namespace

namespace {

// A career race of the demo played in-process with the game running: the profile page, the shop, the
// race page's strip and Start, the race driven with the forward key held, and the results pages.
class DemoCareerRaceTest : public CareerPages<DemoGameFixture> {
protected:
    void AfterInput() override {
        DemoGameFixture::AfterInput();
        RegisterCareerSubsystem();
        RegisterGarageScene();
        ProfilePage() = ProfilePageState();
        LoadProfileFunctions();
        LoadRacingFunctions();
    }
    void BeforeInputDevice() override {
        DemoGameFixture::BeforeInputDevice();
        LoadHighScoreFunctions();
    }
    void TearDown() override {
        ReleaseRacingFunctions();
        ReleaseProfileFunctions();
        ReleaseGarageScene();
        DemoGameFixture::TearDown();
    }
    void Frame() override {
        EngineFrame(CAREER_PLAY_FRAME);
        RunDeferredSave(CAREER_PLAY_FRAME);
    }
    static bool Shows(const char16_t* menuName) {
        return !MainMenu->Stack.empty() && MainMenu->Stack.back() == LoadMenu(menuName, true, VarTree());
    }
    static kxFinish* FindFinish() { return FinishList().empty() ? nullptr : FinishList().back(); }
};

TEST_F(DemoCareerRaceTest, TheSprintWonFromTheRaceListPaysOpensTheCircuitAndComesBackWithTheProfile) {
    ASSERT_NE(StartBackdrop(), nullptr);
    Frame();
    ClickButton(u"kxPushLinkFunc", u"Profiles.kxMenu");
    ClickButton(u"kxCreateProfile");
    ASSERT_NE(CurrentProfile(), nullptr);
    const WString path = CurrentProfile()->filePath;
    ClickButton(u"kxPushLinkFunc", u"Career.kxMenu");
    ClickButton(u"kxPushLinkFunc", u"Shop.kxMenu");
    ClickRow(u"kxAvailableCars", 0);
    ClickButton(u"kxBuyCar");
    ASSERT_FALSE(CurrentProfile()->ownedCars.empty());
    const std::int32_t money = CurrentProfile()->money;
    ClickButton(u"kxPopLinkFunc");

    // The race page: the Sprint's card, then Start.
    ClickButton(u"kxPushLinkFunc", u"Race.kxMenu");
    ASSERT_TRUE(Shows(u"Race.kxMenu"));
    ClickRow(u"kxAvailableRaces", 0);
    EXPECT_EQ(CurrentProfile()->currentRace, u"Sprint");
    EXPECT_EQ(FindRaceProgress(CurrentProfile()->careerRaces, u"Circuit").race, nullptr);
    ClickButton(u"kxRaceStart");
    Frames(2);
    GameMLP* game = CurrentGame();
    ASSERT_NE(game, nullptr);
    EXPECT_EQ(game->scriptPath, u"Scripts\\Demo\\Sprint.kxScript");
    EXPECT_EQ(CurrentGameRoot()->hudPrefix, u"HUD\\SP_");
    EXPECT_EQ(FindRaceProgress(CurrentProfile()->careerRaces, u"Sprint").starts, 1u);

    // Forward held to the result panel, whose Continue ends the race.
    source.Key(FORWARD_CODE, true);
    bool clicked = false;
    for (int frame = 0; frame < 60 * 30 && !clicked; ++frame) {
        Frame();
        kxFinish* finish = FindFinish();
        const std::int32_t local = finish != nullptr ? finish->FindLocalResult() : -1;
        if (local >= 0 && finish->entries[static_cast<std::size_t>(local)].finished != 0) {
            Frames(10);
            ClickAt(CONTINUE_X, CONTINUE_Y);
            clicked = true;
        }
    }
    source.Key(FORWARD_CODE, false);
    ASSERT_TRUE(clicked) << "the local car finishes within a minute";
    ASSERT_NE(FindFinish(), nullptr);
    ASSERT_EQ(FindFinish()->raceEnded, 1);

    // Paid and written before the high-score page is left.
    RaceProgress& sprint = FindRaceProgress(CurrentProfile()->careerRaces, u"Sprint");
    EXPECT_EQ(sprint.wins, 1u);
    EXPECT_GT(sprint.bestTrackTime, 0.0f);
    EXPECT_GE(CurrentProfile()->money, money + 2000);
    EXPECT_NE(FindRaceProgress(CurrentProfile()->careerRaces, u"Circuit").race, nullptr);
    EXPECT_FALSE(CurrentProfile()->dirty);
    const std::int32_t paid = CurrentProfile()->money;

    ClickButton(u"kxHighscoresContinue");
    Frames(3);
    EXPECT_TRUE(Shows(u"Race.kxMenu")) << "the race page after both Continues";
    Keep("race-page");

    // A new start: the profile loaded from the profile page has the money and the Circuit.
    StartAgainAndLoad(path);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(CurrentProfile(), nullptr);
    EXPECT_EQ(CurrentProfile()->money, paid);
    EXPECT_EQ(FindRaceProgress(CurrentProfile()->careerRaces, u"Sprint").wins, 1u);
    EXPECT_NE(FindRaceProgress(CurrentProfile()->careerRaces, u"Circuit").race, nullptr);
}

} // namespace
