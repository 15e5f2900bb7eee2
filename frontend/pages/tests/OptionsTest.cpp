/*
 * Runs the video, quality, sound and language options against a device that records calls. Tests
 * enter in two ways: setting a console variable, whose listener acts on the device, the volume
 * groups or the language, and sending a menu message, which fills a list, enables a row or applies
 * a choice. The fixture puts the recording device into Engine.video before loading the option
 * functions, and releases images, cached menus and windows before the base tear-down. Variables
 * outlive a single Set, so tests establish their own starting values before comparing.
 */
#include "core/CoreServices.h"
#include "core/Language.h"
#include "core/audio/VolumeGroup.h"
#include "core/tests/LogCapture.h"
#include "frontend/pages/PageCommands.h"
#include "frontend/pages/options/LanguageOptions.h"
#include "frontend/pages/options/QualityOptions.h"
#include "frontend/pages/options/VideoOptions.h"
#include "frontend/pages/tests/PagesFixture.h"
#include "ui/MenuFile.h"
#include "ui/Panel.h"
#include "ui/TextButton.h"
#include "world/WorldHooks.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

// Records what the options ask of the device.
class RecordingDevice : public fake::Device {
public:
    // Adds one entry to sizes and to formats per call, so the length of sizes counts how often a
    // renderer was requested and back() is the latest request.
    void CreateRenderer(Window*, const IntPair& size, PixelFormat format,
                        std::vector<VideoResource*>&) override {
        sizes.push_back(size);
        formats.push_back(format);
    }
    void SetGamma(float brightness, float contrast) override { gamma.push_back({brightness, contrast}); }
    void SetTextureQuality(std::uint32_t level) override {
        textureQuality = static_cast<std::int32_t>(level);
    }

    std::vector<IntPair> sizes;
    std::vector<PixelFormat> formats;
    std::vector<std::pair<float, float>> gamma;
    // Starts at -1 so that "never set" differs from level 0.
    std::int32_t textureQuality = -1;
};

// Row template for the lists: a panel whose first child is a text button. The tests cast to these
// two types unchecked, so a change here has to keep that shape.
constexpr const char* LIST_TEMPLATE =
    "<Menu><kxPanel><kxTextButton><Text Key=\"1\"/></kxTextButton></kxPanel></Menu>";

class OptionsTest : public PagesFixture {
protected:
    void SetUp() override {
        PagesFixture::SetUp();
        Engine.video = &recording;
        LoadOptionsFunctions();
        folder.Write("Menu/Options_Controls_ListBoxTemplate.kxMenu", LIST_TEMPLATE);
        folder.Write("Menu/Row.kxMenu", LIST_TEMPLATE);
    }
    void TearDown() override {
        LanguageFunc().ReleaseImages();
        ClearMenuCache();
        for (auto& w : windows) {
            // The handle is copied first because reset destroys the wrapper that holds it. The
            // native window is destroyed afterwards, in a separate step.
            win32::HWND handle = w->handle;
            w.reset();
            win32::DestroyWindow(handle);
        }
        // Would otherwise go on pointing at a window destroyed in the loop above.
        Engine.window = nullptr;
        PagesFixture::TearDown();
    }
    // Makes the new window the engine's current one. Earlier windows stay alive until the
    // tear-down, and because the vector holds them by unique_ptr, the returned pointers stay valid
    // when it grows.
    kxWindow* MakeWindow(bool fullScreen) {
        windows.emplace_back(static_cast<kxWindow*>(
            CreateAppWindow(u"Options test", {0, 0, 640, 480}, fullScreen, !fullScreen)));
        Engine.window = windows.back().get();
        return windows.back().get();
    }
    static std::vector<std::string> Names(const kxPanel& list) {
        std::vector<std::string> names;
        for (kxGameMenuItem* entry : list.Children) {
            names.push_back(ToNarrow(entry->IntName));
        }
        return names;
    }
    // Sends the enabled question for a temporary item that carries just a name. For these options
    // the name is the value the row would choose, such as 2 or 800x600@32.
    static bool Enabled(MessageHandler& function, const WString& entry) {
        kxGameMenuItem item;
        item.IntName = entry;
        kxMenuEnabled ask;
        ask.Item = &item;
        function.HandleMessage(kxMenuEnabledName.id, &ask, sizeof(ask), 0);
        return ask.Enabled != 0;
    }

    RecordingDevice recording;
    std::vector<std::unique_ptr<kxWindow>> windows;
};

TEST_F(OptionsTest, TheModeListIsFilteredSortedAndBuiltOnce) {
    // Seven modes go in and four come out. The second 800x600 is a duplicate; 1280x480 and
    // 640x1024 are dropped for their combination, since each of their widths and heights also
    // occurs in an accepted mode. The rest is ordered by width, then height.
    recording.displayModes = {{800, 600, 32},  {640, 480, 32},  {800, 600, 32}, {1280, 1024, 32},
                              {1280, 720, 32}, {1280, 480, 32}, {640, 1024, 32}};
    kxPanel list;
    kxMenuItemUpdateItems update;
    update.List = &list;
    update.Children = &list.Children;
    Send(VideoModeFunc(), kxMenuItemUpdateItemsName, update);
    EXPECT_EQ(Names(list),
              (std::vector<std::string>{"640x480@32", "800x600@32", "1280x720@32", "1280x1024@32"}));
    for (std::size_t i = 0; i < list.Children.size(); ++i) {
        auto* entry = static_cast<kxPanel*>(list.Children[i]);
        EXPECT_FLOAT_EQ(entry->Pos.y, 20.0f * static_cast<float>(i));
        EXPECT_EQ(static_cast<kxTextButton*>(entry->Children.at(0))->Text, entry->IntName);
    }
    // A mode added after the first build does not show up: the second message leaves the four rows
    // as they are.
    recording.displayModes.push_back({1600, 1200, 32});
    Send(VideoModeFunc(), kxMenuItemUpdateItemsName, update);
    EXPECT_EQ(list.Children.size(), 4u);

    // Rows are selectable only in full screen.
    EXPECT_FALSE(Enabled(VideoModeFunc(), u"800x600@32")) << "no window";
    MakeWindow(false);
    EXPECT_FALSE(Enabled(VideoModeFunc(), u"800x600@32"));
    MakeWindow(true);
    EXPECT_TRUE(Enabled(VideoModeFunc(), u"800x600@32"));
    // Asked while a full-screen window is current, so this entry stays disabled where the mode
    // rows are enabled.
    EXPECT_FALSE(Enabled(VideoDeviceFunc(), u"anything"));
}

TEST_F(OptionsTest, VideoModeAppliesItsSizeButNotAModeWithoutOne) {
    LogCapture log;
    ConsoleVariables.Set(u"VideoMode", u"1024x768@16");
    ASSERT_EQ(recording.sizes.size(), 1u);
    EXPECT_EQ(recording.sizes[0], (IntPair{1024, 768}));
    EXPECT_EQ(recording.formats[0], PIXEL_X8R8G8B8) << "the device keeps its colour format";
    // None of these has a usable size: the first has no numbers, the second a width of 0, the
    // third no height. The count stays at 1, so no renderer was requested for them.
    for (const char16_t* bad : {u"abc", u"0x600@32", u"800x@32"}) {
        ConsoleVariables.Set(u"VideoMode", bad);
        EXPECT_EQ(recording.sizes.size(), 1u) << ToNarrow(bad);
    }
    EXPECT_TRUE(log.Contains("VideoMode abc has no size: not applied"));
}

TEST_F(OptionsTest, WindowSizeFollowsAWindowedWindowOnly) {
    kxWindow* w = MakeWindow(false);
    w->Show();
    ConsoleVariables.Set(u"VideoMode", u"640x480@32");
    // This rectangle includes the window frame. Widening it by 100 therefore widens the inside
    // from 640 to 740 and leaves the height at 480, and the new VideoMode keeps its @32.
    const win32::RECT outer = w->windowRect;
    win32::MoveWindow(w->handle, outer.left, outer.top, outer.right - outer.left + 100,
                      outer.bottom - outer.top, win32::FALSE);
    WindowSizeHandler::OnWindowSize(*w);
    EXPECT_EQ(Var(u"VideoMode"), "740x480@32");
    EXPECT_EQ(recording.sizes.back(), (IntPair{740, 480}));

    // Minimised: at least 16 x 16.
    win32::MoveWindow(w->handle, outer.left, outer.top, 2, 2, win32::FALSE);
    WindowSizeHandler::OnWindowSize(*w);
    EXPECT_EQ(Var(u"VideoMode"), "16x16@32");

    kxWindow* full = MakeWindow(true);
    LogCapture log;
    // Counted before the full-screen window is resized. Its WM_SIZE is logged and answered with 0,
    // but it requests no renderer and leaves VideoMode at the earlier 16x16.
    const std::size_t applied = recording.sizes.size();
    win32::MoveWindow(full->handle, 0, 0, 300, 200, win32::FALSE);
    EXPECT_EQ(WindowSizeFunc().Handle(full, win32::WM_SIZE, 0, 0), 0);
    EXPECT_TRUE(log.Contains("Received WM_SIZE"));
    EXPECT_TRUE(log.Contains("WindowSize = 300, 200"));
    EXPECT_EQ(recording.sizes.size(), applied);
    EXPECT_EQ(Var(u"VideoMode"), "16x16@32");
}

TEST_F(OptionsTest, EnableRulesFollowTheDevice) {
    // One row holds what the device can do, the lighting level in force, and one entry of one
    // option with the expected answer.
    struct Case {
        std::int32_t pixelShader;
        bool float16;
        std::uint32_t textureWidth;
        const char16_t* lighting;
        MessageHandler* function;
        const char16_t* entry;
        bool enabled;
    };
    // Compare rows that differ in one input. Motion blur 1 is refused at pixel shader 11 and
    // allowed at 14; lighting 1 needs float16 targets; shadow 1 needs lighting 1; shadow 2 is also
    // refused at texture width 2048 and allowed at 4096. Entry 0 is the fallback that stays
    // allowed, except for PostFX, which refuses even 0 at level 11.
    const Case cases[] = {
        {11, false, 2048, u"0", &ReflectionQualityFunc(), u"0", true},
        {11, false, 2048, u"0", &ReflectionQualityFunc(), u"3", true},
        {0, false, 2048, u"0", &ReflectionQualityFunc(), u"1", false},
        {11, false, 2048, u"0", &MotionBlurFunc(), u"1", false},
        {11, false, 2048, u"0", &MotionBlurFunc(), u"0", true},
        {14, false, 2048, u"0", &MotionBlurFunc(), u"1", true},
        {11, false, 2048, u"0", &PostFXFunc(), u"0", false},
        {14, false, 2048, u"0", &PostFXFunc(), u"2", true},
        {20, false, 4096, u"0", &LightingQualityFunc(), u"1", false},
        {20, true, 4096, u"0", &LightingQualityFunc(), u"1", true},
        {20, false, 4096, u"0", &LightingQualityFunc(), u"0", true},
        {20, true, 4096, u"0", &ShadowQualityFunc(), u"1", false},
        {20, true, 4096, u"1", &ShadowQualityFunc(), u"1", true},
        {20, true, 2048, u"1", &ShadowQualityFunc(), u"2", false},
        {20, true, 4096, u"1", &ShadowQualityFunc(), u"2", true},
        {20, true, 4096, u"0", &ShadowQualityFunc(), u"0", true},
        {20, true, 4096, u"0", &CarLightingFunc(), u"0", true},
        {20, true, 4096, u"0", &CarLightingFunc(), u"1", false},
        {20, true, 4096, u"1", &CarLightingFunc(), u"2", true},
        {0, false, 0, u"0", &VideoPresetFunc(), u"-1", false},
        {0, false, 0, u"0", &VideoPresetFunc(), u"0", true},
        {0, false, 0, u"0", &FSAAFunc(), u"4", true},
        {0, false, 0, u"0", &CarDecalsFunc(), u"1", true},
    };
    for (const Case& c : cases) {
        recording.pixelShaderLevel = c.pixelShader;
        recording.deviceFlags = c.float16 ? VideoDevice::DEVICE_FLOAT16_TARGETS : 0u;
        recording.maxTextureWidth = c.textureWidth;
        // Set with the device able to show it, so the listener keeps it.
        recording.deviceFlags |= VideoDevice::DEVICE_FLOAT16_TARGETS;
        ConsoleVariables.Set(u"LightingQuality", c.lighting);
        // Back to the case's own flags before the question is asked; otherwise lighting 1 would be
        // enabled in the row that has no float16 targets.
        recording.deviceFlags = c.float16 ? VideoDevice::DEVICE_FLOAT16_TARGETS : 0u;
        EXPECT_EQ(Enabled(*c.function, c.entry), c.enabled)
            << ToNarrow(c.function->GetClassName()) << " " << ToNarrow(c.entry) << " ps " << c.pixelShader;
    }
    // A disabled entry is drawn with its colour halved.
    recording.pixelShaderLevel = 11;
    // Motion blur 1 is refused at level 11, so red drops from 1.0 to 0.5. Alpha stays at 1.0,
    // which dims the entry without making it transparent.
    kxGameMenuItem blur;
    blur.IntName = u"1";
    kxMenuColor colour;
    colour.Item = &blur;
    colour.R = colour.G = colour.B = colour.A = 1.0f;
    Send(MotionBlurFunc(), kxMenuColorName, colour);
    EXPECT_FLOAT_EQ(colour.R, 0.5f);
    EXPECT_FLOAT_EQ(colour.A, 1.0f);
}

TEST_F(OptionsTest, ListenersApplyGammaTextureQualityVolumesAndRefuseLighting) {
    // Gamma values persist between calls, so they are cleared first; a contrast left from earlier
    // would break the check for 0 below.
    Gamma() = {};
    // Set to another value first, so that the second Set is a real change whatever the variable
    // held before. The device receives scaled values: 5 arrives as 1.0, and a contrast of 2.5 as
    // 0.5.
    ConsoleVariables.Set(u"Brightness", u"1");
    ConsoleVariables.Set(u"Brightness", u"5");
    ASSERT_FALSE(recording.gamma.empty());
    EXPECT_FLOAT_EQ(recording.gamma.back().first, 1.0f);
    EXPECT_FLOAT_EQ(recording.gamma.back().second, 0.0f) << "contrast was never set";
    ConsoleVariables.Set(u"Contrast", u"2.5");
    EXPECT_FLOAT_EQ(recording.gamma.back().second, 0.5f);

    ConsoleVariables.Set(u"TextureQuality", u"7");
    ConsoleVariables.Set(u"TextureQuality", u"2");
    EXPECT_EQ(recording.textureQuality, 2);

    // Without float16 targets the listener refuses level 1 and the variable keeps its 0. With the
    // flag present the same Set goes through.
    recording.deviceFlags = 0;
    ConsoleVariables.Set(u"LightingQuality", u"0");
    ConsoleVariables.Set(u"LightingQuality", u"1");
    EXPECT_EQ(Var(u"LightingQuality"), "0");
    recording.deviceFlags = VideoDevice::DEVICE_FLOAT16_TARGETS;
    ConsoleVariables.Set(u"LightingQuality", u"1");
    EXPECT_EQ(Var(u"LightingQuality"), "1");
    ConsoleVariables.Set(u"LightingQuality", u"0");

    // One variable drives two groups, main and master, while the music volume has a group of its
    // own.
    ConsoleVariables.Set(u"FXVolume", u"0.5");
    EXPECT_FLOAT_EQ(MainVolumeGroup.value, 0.5f);
    EXPECT_FLOAT_EQ(Engine.masterVolumeGroup.value, 0.5f);
    ConsoleVariables.Set(u"MusicVolume", u"0.25");
    EXPECT_FLOAT_EQ(MusicVolumeGroup.value, 0.25f);
    // The volume groups keep their values after the test, so both volumes go back to 1.
    ConsoleVariables.Set(u"FXVolume", u"1");
    ConsoleVariables.Set(u"MusicVolume", u"1");

    // Without a device the values are only remembered.
    Engine.video = nullptr;
    // The stored contrast still moves, from 0.5 to 1.0, but the recorded texture quality stays at
    // 2 because no call reaches the device.
    ConsoleVariables.Set(u"Contrast", u"5");
    EXPECT_FLOAT_EQ(Gamma().contrast, 1.0f);
    ConsoleVariables.Set(u"TextureQuality", u"3");
    EXPECT_EQ(recording.textureQuality, 2);
}

TEST_F(OptionsTest, MusicPreferenceInOtherCaseCallsNoListener) {
    struct Counter : VarListener {
        // Returning true accepts the change, so this listener counts without interfering.
        bool OnChange(const WString&, const WString&) override {
            ++calls;
            return true;
        }
        int calls = 0;
    } counter;
    ConsoleVariables.Set(u"MusicPreference", u"Rock");
    ConsoleVariables.AddListener(u"MusicPreference", &counter);
    // Cleared after registration, so that calls made while the listener was being added do not
    // count.
    counter.calls = 0;
    ConsoleVariables.Set(u"MusicPreference", u"ROCK");
    EXPECT_EQ(counter.calls, 0);
    ConsoleVariables.Set(u"MusicPreference", u"Jazz");
    EXPECT_EQ(counter.calls, 1) << "the music preference's own listener accepted the change";
    // The counter is a local object and must leave the listener list before the test returns.
    ConsoleVariables.RemoveListener(u"MusicPreference", &counter);
}

TEST_F(OptionsTest, APresetRunsItsScriptCountsAndKeepsItsName) {
    // The script itself sets VideoPreset to 0. The final value of 2 shows that the chosen name is
    // written after the script has run.
    folder.Write("Misc/VideoPreset2.cfg", "VAR ShadowQuality 2\r\nVAR VideoPreset 0\r\n");
    ConsoleVariables.Set(u"VideoMode", u"800x600@32");
    ConsoleVariables.Set(u"ShadowQuality", u"0");
    ConfigChanged().tracking = 1;
    // Both counts are read after VideoMode is set, because that Set can request a renderer too.
    // What remains to be seen is the preset's single re-application of 800x600.
    const std::uint32_t counted = GraphicsSettingsCounter();
    const std::size_t applied = recording.sizes.size();
    kxGameMenuItem presets;
    presets.IntName = u"VideoPreset";
    kxGameMenuItem two;
    two.IntName = u"2";
    kxMenuItemSelectionChanged chosen;
    chosen.List = &presets;
    chosen.NewItem = &two;
    Send(VideoPresetFunc(), kxMenuItemSelectionChangedName, chosen);
    EXPECT_EQ(Var(u"ShadowQuality"), "2");
    EXPECT_EQ(Var(u"VideoPreset"), "2");
    EXPECT_EQ(GraphicsSettingsCounter(), counted + 1);
    ASSERT_EQ(recording.sizes.size(), applied + 1);
    EXPECT_EQ(recording.sizes.back(), (IntPair{800, 600}));
    EXPECT_EQ(ConfigChanged().changed, 1);

    // A missing preset changes no quality but still counts, applies and names itself.
    two.IntName = u"9";
    Send(VideoPresetFunc(), kxMenuItemSelectionChangedName, chosen);
    EXPECT_EQ(Var(u"ShadowQuality"), "2");
    EXPECT_EQ(Var(u"VideoPreset"), "9");
    EXPECT_EQ(GraphicsSettingsCounter(), counted + 2);
    EXPECT_EQ(recording.sizes.size(), applied + 2);
}

TEST_F(OptionsTest, TheLanguageListFollowsTheFilesAndChangesReloadOnce) {
    folder.Write("Misc/English.KXL", "");
    folder.Write("Misc/Deutsch.KXL", "");
    std::vector<WString> files;
    // The expected order comes from the same kind of search instead of being written down, so the
    // test holds in whatever order the files are found.
    FindFiles(files, u"Misc\\*.KXL", false, true);
    kxPanel list;
    kxMenuItemUpdateItems update;
    update.List = &list;
    update.Children = &list.Children;
    update.Params.Set(u"Template", u"Row.kxMenu");
    Send(LanguageFunc(), kxMenuItemUpdateItemsName, update);
    ASSERT_EQ(list.Children.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        auto* entry = static_cast<kxPanel*>(list.Children[i]);
        // Dropping four characters removes the .KXL ending, so the row is named after the language
        // alone.
        EXPECT_EQ(entry->IntName, files[i].substr(0, files[i].size() - 4));
        EXPECT_EQ(static_cast<kxTextButton*>(entry->Children.at(0))->Text, entry->IntName);
        EXPECT_FLOAT_EQ(entry->Pos.y, 24.0f * static_cast<float>(i));
    }
    // This list is rebuilt at each message, unlike the mode list: once the second file is gone,
    // the next update leaves one row.
    std::filesystem::remove(std::filesystem::path(folder.path) / "Misc" / ToNarrow(files[1]));
    Send(LanguageFunc(), kxMenuItemUpdateItemsName, update);
    ASSERT_EQ(list.Children.size(), 1u);
    EXPECT_EQ(list.Children[0]->IntName, files[0].substr(0, files[0].size() - 4));
}

TEST_F(OptionsTest, ALanguageChangeLoadsTheFileAndRebuildsTheMenus) {
    folder.Write("Misc/Deutsch.KXL", "");
    // Stands in for the command that refreshes the menus, so that runs counts the rebuilds.
    struct Refresh : ConsoleCommand {
        Refresh() : ConsoleCommand(u"HUDREFRESH") {}
        void Execute(const WString&) override { ++runs; }
        int runs = 0;
    };
    // Static so that it outlives the test: its address goes to the engine and is not withdrawn
    // here.
    static Refresh refresh;
    RegisterLanguageService(&EngineLanguageService());
    Engine.AddCommand(&refresh);
    // Variable and engine both start at None, which makes Deutsch a change. The run count is
    // cleared afterwards, since this Set may cause a refresh of its own.
    ConsoleVariables.Set(u"Language", u"None");
    Engine.languageName = u"None";
    refresh.runs = 0;
    ConsoleVariables.Set(u"Language", u"Deutsch");
    EXPECT_EQ(Engine.languageName, u"Deutsch");
    EXPECT_EQ(refresh.runs, 1);
    // Another case of the current language reloads nothing.
    LanguageFunc().OnChange(u"Language", u"DEUTSCH");
    EXPECT_EQ(refresh.runs, 1);
    // A missing file keeps the language; the menus are still rebuilt.
    ConsoleVariables.Set(u"Language", u"Klingon");
    EXPECT_EQ(Engine.languageName, u"Deutsch");
    EXPECT_EQ(refresh.runs, 2);

    // Images by language, cached under their name.
    kxMenuImage image;
    image.Params.Set(u"Name", u"Title");
    ConsoleVariables.Set(u"Language", u"Deutsch");
    Send(LanguageFunc(), kxMenuImageName, image);
    // The cache key joins the Name parameter and the language with an underscore, so the same
    // image name has a separate entry for each language.
    ASSERT_EQ(LanguageFunc().images.count(u"Title_Deutsch"), 1u);
    Texture* first = image.Texture;
    EXPECT_EQ(first, LanguageFunc().images[u"Title_Deutsch"]);
    // Cleared so that the second request has to fill it in again. Getting the same pointer back
    // shows that the cached texture was used.
    image.Texture = nullptr;
    Send(LanguageFunc(), kxMenuImageName, image);
    EXPECT_EQ(image.Texture, first);
    // The release step empties the cache while the device still exists.
    LanguageFunc().ReleaseImages();
    EXPECT_TRUE(LanguageFunc().images.empty());
    // Leaves neither the engine nor the variable on this test's language.
    Engine.languageName.clear();
    ConsoleVariables.Set(u"Language", u"None");
}

} // namespace
