// The renderer performance test on the recording wrapper with scripted rates: the scene taken from the
// first model's camera and light records, the start values from the device, the reduction order, the
// written "PerfData.log", and DETECTFIRSTRUN's once-only run with its probe and Config.cfg.

#include "lighting/PerfTest.h"

#include "core/CoreServices.h"
#include "core/Window.h"
#include "core/console/CommandQueue.h"
#include "core/tests/LogCapture.h"
#include "lighting/LightingSubsystem.h"
#include "lighting/lights/ModelLight.h"
#include "lighting/tests/LightingFixture.h"
#include "render/MeshBuildResult.h"
#include "render/Model.h"
#include "render/UnitModels.h"
#include "world/render/Reflection.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The thirteen variables a detection writes. TearDown empties them so that one test's result does
// not become the next one's setting.
const char16_t* const WRITTEN[] = {
    u"CarLighting",   u"FSAA",           u"LightingQuality", u"LocalShadowQuality", u"MotionBlur",
    u"PixelDoubling", u"PostFX",         u"RefFSAA",         u"ReflectionQuality",  u"ShadowQuality",
    u"SpecialFX",     u"TextureQuality", u"VideoMode"};

// A window whose mode and client area the test sets by hand; the other calls do nothing. It lets a
// case choose the size the detection measures at.
class TestWindow : public Window {
public:
    void Center(std::int32_t, std::int32_t) override {}
    void Show() override {}
    void PumpMessages() override {}
    void* GetHandle() override { return nullptr; }
    bool IsFullScreen() override { return fullScreen; }
    win32::RECT GetClientArea() override { return client; }

    bool fullScreen = false;
    win32::RECT client{};
};

// The measured state: R RefFSAA, L local shadows, H high reflection, T texture quality, M motion blur,
// S reflection, X second reflection flag, D pixel doubling, P post effects, Q shadows, G lighting
// quality, then the size.
std::string Snapshot(const kxPerfTest& test) {
    // The longest state used below, with 1024x768, takes 41 characters; snprintf would cut a
    // longer text at the buffer's end.
    char text[96];
    // R, H, T and D come from the test object itself, the rest from its render configuration. The
    // letters have to stay distinct, since Apply finds a token by its first one.
    std::snprintf(text, sizeof text, "R%d L%d H%d T%d M%d S%d X%d D%d P%d Q%d G%d %dx%d", test.refFSAA,
                  test.config.localShadows, test.highReflection, test.textureQuality, test.config.motionBlur,
                  test.config.specular, test.config.materialTarget, test.pixelDoubling,
                  test.config.postEffects, test.config.shadows, test.config.highQuality, test.config.width,
                  test.config.height);
    return text;
}

// The snapshot with each token of `change` in place of the one that starts with the same letter (the
// size token holds an x).
std::string Apply(const std::string& snapshot, const std::string& change) {
    // Turns a short change into a full state. For example "D1 T0 32x24" applied to "R0 T3 D0
    // 64x48" gives "R0 T0 D1 32x24": the order of the old tokens is kept, and a change token
    // without a counterpart is dropped.
    std::vector<std::string> tokens;
    std::istringstream in(snapshot);
    for (std::string token; in >> token;) {
        tokens.push_back(token);
    }
    std::istringstream changes(change);
    for (std::string token; changes >> token;) {
        for (std::string& old : tokens) {
            // The size is known by its lower-case x, so the flag token X1, with a capital, is not
            // taken for one.
            const bool size = token.find('x') != std::string::npos && old.find('x') != std::string::npos;
            // A token that starts with a digit may match only as a size; the others match by their
            // first letter.
            if (size || (!std::isdigit(static_cast<unsigned char>(token[0])) && old[0] == token[0])) {
                old = token;
            }
        }
    }
    std::string joined;
    for (const std::string& token : tokens) {
        joined += (joined.empty() ? "" : " ") + token;
    }
    return joined;
}

// The file's VAR lines as name -> value, in file order.
std::vector<std::pair<std::string, std::string>> VarLines(const std::string& text) {
    // A list of pairs keeps the file's order and any repeated name, which a map would hide.
    std::vector<std::pair<std::string, std::string>> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // getline splits at the line feed only, so a file with CR LF line ends leaves the carriage
        // return on the line. It has to go before the line is taken apart.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        std::istringstream fields(line);
        std::string var;
        std::string name;
        std::string value;
        // Fields end at white space. A missing value stays empty, and of a value with spaces only
        // the first word is read.
        fields >> var >> name >> value;
        // EXPECT rather than ASSERT, because a googletest ASSERT can only be used in a function
        // that returns void.
        EXPECT_EQ(var, "VAR") << line;
        lines.emplace_back(name, value);
    }
    return lines;
}

// Counts lines, not occurrences: a line that holds the text twice still counts once.
std::size_t CountLines(const LogCapture& log, const WString& part) {
    return static_cast<std::size_t>(
        std::count_if(log.lines.begin(), log.lines.end(),
                      [&](const WString& line) { return line.find(part) != WString::npos; }));
}

// Fixture that replaces the two outside influences on a detection, the measured frame rate and the
// port probe, with scripted answers, and records what was asked of both. It writes its own two
// models, so the scene is known as well.
class PerfTestTest : public LightingFixture {
protected:
    void SetUp() override {
        LightingFixture::SetUp();
        RegisterApplicationCommands();
        savedWindow = Engine.window;
        // Without a window the detection measures at the back buffer's size, 64 x 48. Cases that
        // need a window set one themselves.
        Engine.window = nullptr;
        WriteScene();
        // Stands in for the real measurement. The settings are noted at the moment the rate is
        // asked for, so the list shows what each measurement ran with, the first one included.
        PerfTestRateSource() = [this](kxPerfTest& test) {
            measured.push_back(Snapshot(test));
            // The last rate repeats once the script runs out: {20, 35} answers 20, 35, 35 and so
            // on. The empty case is tested first because size() - 1 would wrap around to a huge
            // index.
            const float rate = rates.empty() ? 60.0f : rates[std::min(next, rates.size() - 1)];
            ++next;
            return rate;
        };
        // Notes the request as address:port, with " udp" behind it for a datagram port, and gives
        // the answer the test has chosen.
        FirstRunListenProbe() = [this](const WString& address, std::uint16_t port, bool udp) {
            probes.push_back(ToNarrow(address) + ":" + std::to_string(port) + (udp ? " udp" : ""));
            return probeAnswer;
        };
    }
    void TearDown() override {
        // Both hooks hold this fixture's pointer and outlive it, so they are cleared here; a later
        // call would otherwise reach a destroyed object.
        PerfTestRateSource() = nullptr;
        FirstRunListenProbe() = nullptr;
        // The window is put back before the base is torn down, as a case may have left the global
        // pointing at a local TestWindow that no longer exists.
        Engine.window = savedWindow;
        for (const char16_t* name : WRITTEN) {
            ConsoleVariables.Set(name, u"");
        }
        LightingFixture::TearDown();
    }
    // The first model: one box, a camera record and an omni, a spot and a directional light; the
    // second: one box.
    void WriteScene() {
        // The name is also the path the model is saved under in the test's folder, and the
        // detection looks for exactly this one.
        MeshBuildResult first = MakeUnitBox();
        first.name = u"Models\\PerfTest.KXM";
        MeshCamera early;
        early.name = u"Early";
        early.position = {1.0f, 1.0f, 1.0f};
        early.fov = 40.0f;
        MeshCamera last;
        last.name = u"Last";
        last.position = {0.0f, 5.0f, 20.0f};
        last.rotation = {0.0f, 0.0f, 0.0f, 1.0f};
        last.fov = 80.0f;
        // Two cameras that differ in every value, so the test can tell which record was used.
        first.cameras = {early, last};
        // Record types in file order: 0 becomes an omni light, 3 a spot and 2 a directional one.
        const std::uint32_t types[3] = {0, 3, 2};
        for (std::uint32_t type : types) {
            MeshLight light;
            light.name = u"Light";
            light.type = type;
            // The type doubles as the x position, so every light can be traced back to its record.
            light.position = {static_cast<float>(type), 2.0f, 3.0f};
            light.firstColour = {0.5f, 0.25f, 1.0f, 1.0f};
            // The four further values are read as the inner and outer angle in degrees, then the
            // near and far distance.
            light.further[0] = 30.0f;
            light.further[1] = 60.0f;
            light.further[2] = 0.5f;
            light.further[3] = 70.0f;
            first.lights.push_back(light);
        }
        ASSERT_TRUE(first.Save());
        MeshBuildResult second = MakeUnitBox();
        second.name = u"Models\\PerfTest2.KXM";
        ASSERT_TRUE(second.Save());
    }
    // Sets the capabilities a detection starts from. The flag is either set or cleared, so nothing
    // is left over from the case before.
    void Caps(std::int32_t pixelShaderLevel, bool float16) {
        video->pixelShaderLevel = pixelShaderLevel;
        video->maxRenderTargets = 4;
        if (float16) {
            video->deviceFlags |= VideoDevice::DEVICE_FLOAT16_TARGETS;
        } else {
            video->deviceFlags &= ~VideoDevice::DEVICE_FLOAT16_TARGETS;
        }
    }
    void Remove(const std::string& relative) {
        // Removing a file that is not there is no error in std::filesystem, so this can be called
        // before the first detection.
        std::filesystem::remove(std::filesystem::path(folder.path) / relative);
    }
    // A repeated name would overwrite the earlier one, so the size of the map is the number of
    // different names.
    std::map<std::string, std::string> Written() {
        std::map<std::string, std::string> values;
        for (const auto& [name, value] : VarLines(folder.Read("PerfData.log"))) {
            values[name] = value;
        }
        return values;
    }

    Window* savedWindow = nullptr;
    std::vector<float> rates;
    // Index of the next scripted rate. It has to go back to 0 when a test replaces the rates
    // halfway, or the new script starts in the middle.
    std::size_t next = 0;
    // One snapshot for each measurement, in order.
    std::vector<std::string> measured;
    std::vector<std::string> probes;
    // What the probe answers; false stands for a port that could not be opened.
    bool probeAnswer = true;
};

// Checks the wiring of a new test object, then the camera and lights it took from the model
// records, and last that one frame reaches the sub-passes with the camera's matrices in place.
TEST_F(PerfTestTest, TheSceneComesFromTheFirstModelAndDrawsItsPasses) {
    kxPerfTest test;
    EXPECT_EQ(test.GetClassName(), u"kxPerfTest");
    EXPECT_TRUE(test.IsA(kxPerfTestName.id));
    EXPECT_FALSE(test.IsA(kxFastLightingName.id));
    EXPECT_TRUE(test.HasHandler(kxRenderName.id));
    ASSERT_NE(test.firstModel->data, nullptr);
    EXPECT_GT(test.firstModel->data->meshes.count, 0u);
    EXPECT_GT(test.secondModel->data->meshes.count, 0u);
    EXPECT_EQ(test.firstModel->parent, &test);
    EXPECT_EQ(test.secondModel->parent, &test);
    // The renderer and the reflection both report back to the test object, which draws the two
    // models for them.
    EXPECT_EQ(test.frameRenderer->targetObject, &test);
    EXPECT_EQ(test.reflection->externalReceiver, &test);
    EXPECT_EQ(test.reflection->frameRenderer, test.frameRenderer.get());

    // The last camera record wins; its angle is read as the horizontal one of a 4:3 view.
    EXPECT_EQ(test.camera.Position.y, 5.0f);
    EXPECT_EQ(test.camera.Position.z, 20.0f);
    // The angle is divided by the aspect, without tangents: 80 degrees / 1.3333 = 60 degrees, or
    // about 1.0472 radians.
    EXPECT_NEAR(test.camera.Fov, 80.0f * 3.14159265f / 180.0f / 1.3333333f, 1e-5f);
    EXPECT_FLOAT_EQ(test.camera.Aspect, 1.3333334f);
    // Record rotations go through an axis conversion, so even the identity is compared in its
    // converted form. The lights below get the same treatment.
    const Quat turned = ModelRecordAxes({0.0f, 0.0f, 0.0f, 1.0f});
    EXPECT_FLOAT_EQ(test.camera.Rotation.x, turned.x);
    EXPECT_FLOAT_EQ(test.camera.Rotation.w, turned.w);

    // One light per record: omni, spot, directional, on and in the renderer's list.
    ASSERT_EQ(test.lights.size(), 3u);
    ASSERT_EQ(test.frameRenderer->lights.size(), 3u);
    const std::int32_t types[3] = {kxFastLight::TYPE_OMNI, kxFastLight::TYPE_SPOT,
                                   kxFastLight::TYPE_DIRECTIONAL};
    for (std::size_t i = 0; i < 3; ++i) {
        const kxFastLight& light = *test.lights[i];
        EXPECT_EQ(test.frameRenderer->lights[i], &light);
        EXPECT_EQ(light.type, types[i]) << i;
        EXPECT_EQ(light.on, 1);
        // The x positions 0, 3, 2 repeat the record types, which shows that the order of the
        // records is kept.
        EXPECT_EQ(light.position.x, static_cast<float>(i == 0 ? 0 : i == 1 ? 3 : 2));
        // Record angles are in degrees, light angles in radians: 30 becomes about 0.5236 and 60
        // about 1.0472.
        EXPECT_FLOAT_EQ(light.innerAngle, 30.0f * 3.14159265f / 180.0f);
        EXPECT_FLOAT_EQ(light.outerAngle, 60.0f * 3.14159265f / 180.0f);
        EXPECT_EQ(light.zNear, 0.5f);
        EXPECT_EQ(light.zFar, 70.0f);
        EXPECT_EQ(light.diffuse[2], 1.0f);
        EXPECT_FLOAT_EQ(light.rotation.y, turned.y);
    }

    // One frame: the 32 passes with the camera and its matrices pushed while they run.
    SubPassProbe own;
    // The renderer's sub-passes go to the test object; a probe in its place sees them too.
    std::vector<std::pair<std::int32_t, std::uint32_t>> seen;
    const std::uint32_t viewId = ShaderVarSet::GetVariableId(u"View");
    bool viewPushed = false;
    test.frameRenderer->targetObject = &own;
    own.draw = [&](const RenderPassContext& context) {
        EXPECT_EQ(context.camera, &test.camera);
        // Stays true once a sub-pass has found a value on the stack of View. The matrices are
        // popped before RenderPasses returns, so this can only be seen from inside a pass.
        viewPushed = viewPushed || !test.FindVariable(viewId)->valueStack.empty();
    };
    test.config.width = 64;
    test.config.height = 48;
    // The renderer works from the configuration on top of its stack, so the test's own is pushed
    // before the passes and popped after them.
    test.frameRenderer->PushRenderConfig() = test.config;
    video->BeginScene();
    test.RenderPasses();
    video->EndScene();
    test.frameRenderer->PopRenderConfig();
    EXPECT_FALSE(own.seen.empty());
    EXPECT_TRUE(viewPushed);
    // An empty stack after the frame proves that pushes and pops balance; one left over would hide
    // later values of View.
    EXPECT_TRUE(test.FindVariable(viewId)->valueStack.empty());
    const Vec3* camPos =
        static_cast<const Vec3*>(test.FindVariable(ShaderVarSet::GetVariableId(u"CamPos"))->Value());
    // The camera position can still be read after the frame and equals the z of the last camera
    // record.
    EXPECT_EQ(camPos->z, 20.0f);
}

// One detection: the device and window it starts from, the scripted rates, the states it should
// measure and the values it should write. In written only the named values are compared, so a case
// lists just what it is about.
struct DetectCase {
    const char* name;
    std::int32_t pixelShaderLevel;
    bool float16;
    // 0 none (the back buffer, 64 x 48), else a windowed client area; -1 x -1 full screen.
    std::int32_t windowWidth;
    std::int32_t windowHeight;
    // The last rate answers for the rest of the measurements, so {10} is a machine that stays
    // slow.
    std::vector<float> rates; // the last repeats
    // The first measured state, then each measurement's change.
    std::vector<std::string> steps;
    std::map<std::string, std::string> written;
};

// Runs the detection over a table of devices, windows and rates, and compares both the way down
// and the written result.
TEST_F(PerfTestTest, DetectionLowersTheSettingsInOrderAndWritesThem) {
    const std::string full = "R1 L1 H1 T0 M1 S1 X1 D0 P1 Q1 G1 64x48";
    // The order of the cuts. The three cheap ones go first, then texture quality drops from 0 to
    // 3. After that, each larger cut puts the textures back to 0 and the three texture steps are
    // tried again. That is 4 + 3 + 6 * 4 = 31 measurements when the rate never becomes good
    // enough.
    const std::vector<std::string> everyStep = {full, "R0", "L0", "H0",       "T1", "T2", "T3", "M0 T0",
                                                "T1", "T2", "T3", "S0 X0 T0", "T1", "T2", "T3", "D1 T0 32x24",
                                                "T1", "T2", "T3", "P0 T0",    "T1", "T2", "T3", "Q0 T0",
                                                "T1", "T2", "T3", "G0 T0",    "T1", "T2", "T3"};
    // The cases sit on the limits. A rate of 35 ends the search and gives SpecialFX 1; running out
    // of steps below it gives 0. Car lighting is 0 from 40 upwards and 2 below that, as 39.9
    // shows, but 3 whenever lighting quality is off. ReflectionQuality is 3 with reflection and
    // high reflection both on, 2 with only the high one and 0 with neither. The video mode is
    // written at the undoubled size: 512 x 384 with pixel doubling becomes 1024x768.
    const std::vector<DetectCase> cases = {
        {"60 at once keeps the start values",
         20,
         true,
         0,
         0,
         {60.0f},
         {full},
         {{"VideoMode", "64x48@32"},
          {"PixelDoubling", "0"},
          {"TextureQuality", "0"},
          {"SpecialFX", "1"},
          {"CarLighting", "0"},
          {"ReflectionQuality", "3"},
          {"RefFSAA", "1"},
          {"LightingQuality", "1"},
          {"ShadowQuality", "1"},
          {"LocalShadowQuality", "1"},
          {"PostFX", "1"},
          {"MotionBlur", "1"},
          {"FSAA", "0"}}},
        {"always 10 takes every step, then ends below 35",
         20,
         true,
         0,
         0,
         {10.0f},
         everyStep,
         {{"VideoMode", "64x48@32"},
          {"PixelDoubling", "1"},
          {"TextureQuality", "3"},
          {"SpecialFX", "0"},
          {"CarLighting", "3"},
          {"ReflectionQuality", "0"},
          {"RefFSAA", "0"},
          {"LightingQuality", "0"},
          {"ShadowQuality", "0"},
          {"LocalShadowQuality", "0"},
          {"PostFX", "0"},
          {"MotionBlur", "0"},
          {"FSAA", "0"}}},
        {"exactly 35 stops",
         20,
         true,
         0,
         0,
         {20.0f, 35.0f},
         {full, "R0"},
         {{"SpecialFX", "1"}, {"CarLighting", "2"}, {"RefFSAA", "0"}, {"ReflectionQuality", "3"}}},
        {"exactly 40 with lighting quality: car lighting 0",
         20,
         true,
         0,
         0,
         {40.0f},
         {full},
         {{"CarLighting", "0"}, {"SpecialFX", "1"}}},
        {"below 40 with lighting quality: car lighting 2",
         20,
         true,
         0,
         0,
         {39.9f},
         {full},
         {{"CarLighting", "2"}, {"SpecialFX", "1"}}},
        {"40 without lighting quality: car lighting 3",
         20,
         false,
         0,
         0,
         {40.0f},
         {"R1 L0 H1 T0 M1 S1 X1 D0 P1 Q0 G0 64x48"},
         {{"CarLighting", "3"}, {"LightingQuality", "0"}, {"ShadowQuality", "0"}}},
        {"1024 x 768 goes to 512 x 384 and is written doubled back",
         20,
         true,
         1024,
         768,
         {10.0f, 10.0f, 10.0f, 10.0f, 10.0f, 10.0f, 10.0f, 10.0f, 10.0f, 10.0f, 10.0f, 10.0f, 10.0f, 10.0f,
          10.0f, 60.0f},
         {"R1 L1 H1 T0 M1 S1 X1 D0 P1 Q1 G1 1024x768", "R0", "L0", "H0", "T1", "T2", "T3", "M0 T0", "T1",
          "T2", "T3", "S0 X0 T0", "T1", "T2", "T3", "D1 T0 512x384"},
         {{"VideoMode", "1024x768@32"}, {"PixelDoubling", "1"}, {"TextureQuality", "0"}, {"SpecialFX", "1"}}},
        {"a full-screen window measures the back buffer",
         20,
         true,
         -1,
         -1,
         {60.0f},
         {full},
         {{"VideoMode", "64x48@32"}}},
        {"a minimised window measures the back buffer",
         20,
         true,
         40,
         30,
         {60.0f},
         {full},
         {{"VideoMode", "64x48@32"}}},
        {"pixel shaders 1.1 without float targets",
         11,
         false,
         0,
         0,
         {60.0f},
         {"R1 L0 H1 T0 M0 S1 X1 D0 P0 Q0 G0 64x48"},
         {{"ReflectionQuality", "3"}, {"PostFX", "0"}, {"MotionBlur", "0"}, {"CarLighting", "3"}}},
        {"pixel shaders 1.1 with float targets",
         11,
         true,
         0,
         0,
         {60.0f},
         {"R1 L1 H1 T0 M0 S1 X1 D0 P0 Q1 G1 64x48"},
         {{"LightingQuality", "1"}}},
        {"pixel shaders 1.4 without float targets",
         14,
         false,
         0,
         0,
         {60.0f},
         {"R1 L0 H1 T0 M1 S1 X1 D0 P1 Q0 G0 64x48"},
         {{"PostFX", "1"}}},
        {"pixel shaders 1.4 with float targets", 14, true, 0, 0, {60.0f}, {full}, {{"PostFX", "1"}}},
        {"pixel shaders 2.0 without float targets",
         20,
         false,
         0,
         0,
         {60.0f},
         {"R1 L0 H1 T0 M1 S1 X1 D0 P1 Q0 G0 64x48"},
         {{"ShadowQuality", "0"}}},
        {"no pixel shaders",
         0,
         false,
         0,
         0,
         {60.0f},
         {"R1 L0 H1 T0 M0 S0 X0 D0 P0 Q0 G0 64x48"},
         {{"ReflectionQuality", "2"}}},
    };
    TestWindow window;
    // Each detection starts from the device's values again.
    kxPerfTest test;
    for (const DetectCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The capabilities are set before the test object is made, so its start values belong to
        // this case.
        Caps(c.pixelShaderLevel, c.float16);
        window.fullScreen = c.windowWidth < 0;
        // The area does not begin at 0, so the size has to come from right - left and bottom -
        // top: for 1024 x 768 the corner is at (1124, 818), and reading it as the size would fail.
        window.client = {100, 50, 100 + c.windowWidth, 50 + c.windowHeight};
        // Zero by zero means no window at all, which is different from a window in full screen or
        // one that is too small; all three measure at 64 x 48.
        Engine.window = c.windowWidth != 0 || c.windowHeight != 0 ? &window : nullptr;
        rates = c.rates;
        // The script and the record start over together, otherwise this case would be answered and
        // judged with the previous one's data.
        next = 0;
        measured.clear();
        // With the old file gone, what is read below was written by this detection.
        Remove("PerfData.log");
        {
            LogCapture log;
            // A new object for every case, so no lowered setting carries over from the last
            // detection.
            kxPerfTest test;
            test.DetectSettings();
            // One logged rate per measurement, which ties the log to the list of steps.
            EXPECT_EQ(CountLines(log, u"FPS = "), c.steps.size());
        }
        std::vector<std::string> expected;
        for (const std::string& step : c.steps) {
            // Steps build on each other: "R0" and then "L0" expects a second state that has both
            // off. The first entry is taken whole, as there is nothing yet to change.
            expected.push_back(expected.empty() ? step : Apply(expected.back(), step));
        }
        EXPECT_EQ(measured, expected);
        const std::map<std::string, std::string> written = Written();
        EXPECT_EQ(written.size(), 13u);
        for (const auto& [name, value] : c.written) {
            const auto found = written.find(name);
            // ASSERT, because the next line reads through the iterator, which must not be the end.
            ASSERT_NE(found, written.end()) << name;
            EXPECT_EQ(found->second, value) << name;
        }
    }
}

// Compares the file byte for byte, then runs it as a command file to show that the console can
// read back what the detection wrote.
TEST_F(PerfTestTest, PerfDataHoldsThirteenVarLinesInNameOrderThatSetTheVariables) {
    Caps(20, true);
    // Between the two limits: 37.5 is at least 35, so the first measurement ends the search, but
    // below 40, so car lighting becomes 2.
    rates = {37.5f};
    LogCapture log;
    kxPerfTest test;
    test.DetectSettings();
    // The rate is logged with two decimals.
    EXPECT_TRUE(log.Contains("FPS = 37.50"));
    EXPECT_EQ(folder.Read("PerfData.log"), "VAR CarLighting 2\r\n"
                                           "VAR FSAA 0\r\n"
                                           "VAR LightingQuality 1\r\n"
                                           "VAR LocalShadowQuality 1\r\n"
                                           "VAR MotionBlur 1\r\n"
                                           "VAR PixelDoubling 0\r\n"
                                           "VAR PostFX 1\r\n"
                                           "VAR RefFSAA 1\r\n"
                                           "VAR ReflectionQuality 3\r\n"
                                           "VAR ShadowQuality 1\r\n"
                                           "VAR SpecialFX 1\r\n"
                                           "VAR TextureQuality 0\r\n"
                                           "VAR VideoMode 64x48@32\r\n");
    ExecuteCommandFile(u"PerfData.log", true);
    // The empty default would come back for a variable that is not set, so a line the console did
    // not accept shows up as a difference.
    EXPECT_EQ(ConsoleVariables.GetString(u"CarLighting", u""), u"2");
    EXPECT_EQ(ConsoleVariables.GetString(u"VideoMode", u""), u"64x48@32");
    EXPECT_EQ(ConsoleVariables.GetString(u"SpecialFX", u""), u"1");
    EXPECT_EQ(ConsoleVariables.GetString(u"ReflectionQuality", u""), u"3");
}

// Goes through three calls: a first run that measures, a second that finds PerfData.log and does
// nothing, and a third after the file was deleted.
TEST_F(PerfTestTest, DetectFirstRunRunsOnceWhilePerfDataIsThere) {
    Caps(20, true);
    ConsoleVariables.Set(u"ArchivePassword", u"s3cr3t");
    rates = {50.0f};
    DetectFirstRun(u"");
    // The probe asks for port 2345 without the datagram mark, and the address it passes is a
    // single space.
    EXPECT_EQ(probes, std::vector<std::string>{" :2345"});
    EXPECT_EQ(measured.size(), 1u);
    ASSERT_TRUE(folder.Exists("PerfData.log"));
    ASSERT_TRUE(folder.Exists("Config.cfg"));
    // The file ran: its settings are the console's, and Config.cfg holds them without the secret.
    EXPECT_EQ(ConsoleVariables.GetString(u"SpecialFX", u""), u"1");
    // A rate of 50 is above 40 and lighting quality is on, hence 0.
    EXPECT_EQ(ConsoleVariables.GetString(u"CarLighting", u""), u"0");
    const std::string config = folder.Read("Config.cfg");
    EXPECT_NE(config.find("VAR SpecialFX 1\r\n"), std::string::npos);
    EXPECT_NE(config.find("VAR VideoMode 64x48@32\r\n"), std::string::npos);
    EXPECT_EQ(config.find("s3cr3t"), std::string::npos);
    // Cleared by hand, since TearDown only empties the variables named in WRITTEN.
    ConsoleVariables.Set(u"ArchivePassword", u"");

    // Again (the same or a later run): nothing, not even the probe.
    const std::string perfData = folder.Read("PerfData.log");
    // Config.cfg is removed so that its absence afterwards proves the second call did not write it
    // again.
    Remove("Config.cfg");
    DetectFirstRun(u"");
    EXPECT_EQ(probes.size(), 1u);
    EXPECT_EQ(measured.size(), 1u);
    EXPECT_FALSE(folder.Exists("Config.cfg"));

    // Without the file it measures again.
    Remove("PerfData.log");
    rates = {20.0f, 50.0f};
    // One rate was used up by the first run. Without going back to 0 the script would begin with
    // 50 and the detection would end after one measurement.
    next = 0;
    DetectFirstRun(u"");
    EXPECT_EQ(probes.size(), 2u);
    // One measurement from the first run and two from this one: 20 is too slow, and 50 after the
    // first cut ends it.
    EXPECT_EQ(measured.size(), 3u);
    EXPECT_TRUE(folder.Exists("Config.cfg"));
    // The first cut turned RefFSAA off, so the new file cannot be the same as the old one.
    EXPECT_NE(folder.Read("PerfData.log"), perfData);
}

// Reaches the detection the way a user does: registering the lighting installs a service, and the
// core's command calls it.
TEST_F(PerfTestTest, DetectFirstRunGoesThroughTheCoreCommand) {
    Caps(20, true);
    RegisterLightingSubsystem();
    ASSERT_NE(GetFirstRunService(), nullptr);
    EXPECT_TRUE(Engine.ExecuteCommand(u"DETECTFIRSTRUN", u""));
    EXPECT_EQ(measured.size(), 1u);
    EXPECT_TRUE(folder.Exists("PerfData.log"));
    // The service is global, so it is taken out again for the tests that follow.
    RegisterFirstRunService(nullptr);
}

// Four runs in one fixture. The first two stop early and must leave no file behind, which is also
// what allows the later ones to run; the last two lack only the port and go on.
TEST_F(PerfTestTest, DetectFirstRunWithoutDeviceModelOrPortWritesNothingOrGoesOn) {
    Caps(20, true);
    {
        // Console mode: no device.
        LogCapture log;
        EngineVideo* device = Engine.video;
        Engine.video = nullptr;
        DetectFirstRun(u"");
        // The device comes back right after the call, before anything is checked, because the rest
        // of the test and TearDown need it.
        Engine.video = device;
        EXPECT_TRUE(log.Contains("DETECTFIRSTRUN: no video device"));
        // The probe was asked although there is no device, so it runs before that check.
        EXPECT_EQ(probes.size(), 1u);
        EXPECT_TRUE(measured.empty());
        EXPECT_FALSE(folder.Exists("PerfData.log"));
        EXPECT_FALSE(folder.Exists("Config.cfg"));
    }
    {
        // No test scene.
        Remove("Models/PerfTest.KXM");
        LogCapture log;
        DetectFirstRun(u"");
        // A missing model is reported by name and ends the run before anything is measured or
        // written.
        EXPECT_TRUE(log.Contains("DETECTFIRSTRUN: no test scene Models\\PerfTest.KXM"));
        EXPECT_TRUE(measured.empty());
        EXPECT_FALSE(folder.Exists("PerfData.log"));
        EXPECT_FALSE(folder.Exists("Config.cfg"));
        // Writes the models again for the two runs below.
        WriteScene();
    }
    {
        // The port is taken: logged, and the detection goes on.
        probeAnswer = false;
        LogCapture log;
        DetectFirstRun(u"");
        EXPECT_TRUE(log.Contains("DETECTFIRSTRUN: port 2345 could not be opened"));
        // Still 1 in total: the two runs before this one ended before their first measurement.
        EXPECT_EQ(measured.size(), 1u);
        EXPECT_TRUE(folder.Exists("PerfData.log"));
    }
    {
        // Without the network layer the probe is skipped.
        Remove("PerfData.log");
        // An empty hook means that there is no network layer. This differs from a probe that
        // answers false and has its own message.
        FirstRunListenProbe() = nullptr;
        LogCapture log;
        DetectFirstRun(u"");
        EXPECT_TRUE(log.Contains("DETECTFIRSTRUN: no network layer, the listen probe is skipped"));
        EXPECT_TRUE(folder.Exists("PerfData.log"));
    }
}

} // namespace
