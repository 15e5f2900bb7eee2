#pragma once
// kxPerfTest: the renderer performance test of the first run. It draws a fixed scene (the models
// "Models\PerfTest.KXM" and "Models\PerfTest2.KXM" with the first one's camera and lights) through its
// own frame renderer off-screen, lowers the quality until the rate reaches 35 frames per second or
// nothing is left to lower, and writes the chosen settings to "PerfData.log" as VAR lines.
// DETECTFIRSTRUN runs it once; a later run finds "PerfData.log" and skips it. Main thread.

#include "core/objects/EngineObject.h"
#include "render/Camera.h"
#include "render/ShaderVarSet.h"
#include "world/WorldHooks.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class Model;
class kxFastLight;
class kxFastLighting;
class kxReflection;
struct RenderPassContext;

extern const RegistryName kxPerfTestName;

class kxPerfTest;

// The network layer's listen probe of the first run: a transport server listening on the address and
// port (with a UDP socket when `udp`), closed and destroyed at once. False when it could not listen.
// Empty until the network layer fills it: the probe is skipped (logged).
using FirstRunProbe = std::function<bool(const WString& address, std::uint16_t port, bool udp)>;
FirstRunProbe& FirstRunListenProbe();

// The frame rate of the test's current configuration (pushed on its frame renderer). Empty: the
// test's own MeasureFps.
using PerfRateSource = std::function<float(kxPerfTest& test)>;
PerfRateSource& PerfTestRateSource();

class kxPerfTest : public EngineObject<kxPerfTest, MessageHandler, kxPerfTestName>, public ShaderVarSet {
public:
    static constexpr float TARGET_RATE = 35.0f;
    static constexpr float CAR_LIGHTING_RATE = 40.0f;

    // Builds the test scene: the shader variables, the frame renderer and the reflection on this
    // scope, the two models, the camera and the lights of the first model.
    kxPerfTest();
    ~kxPerfTest() override;

    // kxRender: the reflection (with high reflection), the frame renderer, then both models.
    void Render(RenderPassContext& context);
    // One frame of the test scene: passes 0 to 31 of the camera.
    void RenderPasses();
    // The rate of one untimed and five timed frames into pooled buffers of the test size; 0 when the
    // buffers cannot be made (logged).
    float MeasureFps();
    // Lowers one setting; false when nothing is left.
    bool ReduceQuality();
    // The detection loop and the writing of "PerfData.log".
    void DetectSettings();

    std::unique_ptr<kxFastLighting> frameRenderer;
    std::unique_ptr<kxReflection> reflection;
    std::unique_ptr<Model> firstModel;
    std::unique_ptr<Model> secondModel;
    kxCamera camera;
    RenderConfig config;
    std::uint8_t highReflection = 0;
    std::uint8_t refFSAA = 0;
    std::uint8_t pixelDoubling = 0;
    std::int32_t textureQuality = 0;
    // The lights made from the first model's records, in the frame renderer's list.
    std::vector<std::unique_ptr<kxFastLight>> lights;
    // The rate of the last measurement.
    float lastRate = 0.0f;

private:
    // What the pushed variables point at during RenderPasses.
    Matrix44 view = MATRIX44_IDENTITY;
    Matrix44 projection = MATRIX44_IDENTITY;
    Matrix44 viewProjection = MATRIX44_IDENTITY;
};

// DETECTFIRSTRUN (the argument text is ignored): nothing while "PerfData.log" can be found; else the
// listen probe on port 2345, then, with a video device and the test model, the detection, the run of
// "PerfData.log" as a console script and the saving of "Config.cfg".
void DetectFirstRun(const WString& arguments);

// Makes DetectFirstRun the engine core's first-run service.
void RegisterFirstRunDetection();
