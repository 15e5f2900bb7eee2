/*
 * Picks starting graphics settings by measuring how fast a fixed scene renders. DetectFirstRun
 * builds a kxPerfTest, whose DetectSettings starts from the most the video device supports and
 * alternates between measuring and ReduceQuality until the rate is high enough or nothing is left
 * to lower. Each measurement draws frames through RenderPasses, which sends the test object one
 * render message per pass. The result is written as a settings file, which is then run as a
 * console script and also marks the detection as done. The shader variable ids are shared by the
 * whole file and are filled by the constructor, so rendering needs a constructed test.
 */
#include "lighting/PerfTest.h"

#include "core/CoreServices.h"
#include "core/Engine.h"
#include "core/Format.h"
#include "core/Logger.h"
#include "core/ResourceFactory.h"
#include "core/Thread.h"
#include "core/VarTree.h"
#include "core/Window.h"
#include "core/console/CommandQueue.h"
#include "core/files/FileProvider.h"
#include "lighting/lights/FastLight.h"
#include "lighting/lights/ModelLight.h"
#include "lighting/renderer/FastLighting.h"
#include "render/BufferPools.h"
#include "render/MeshData.h"
#include "render/Model.h"
#include "render/RenderPassContext.h"
#include "render/VideoDevice.h"
#include "world/render/Reflection.h"

const RegistryName kxPerfTestName("kxPerfTest");

namespace {

constexpr float PI = 3.14159265f;
constexpr std::uint16_t PROBE_PORT = 2345;
// Below this client size (a minimised or hidden window) the back buffer's size is measured.
constexpr std::int32_t SMALLEST_CLIENT = 64;
// The rate is this count over the measured time: five frames in 0.125 seconds give 40 frames per
// second.
constexpr int TIMED_FRAMES = 5;

const WString FIRST_MODEL = u"Models\\PerfTest.KXM";
const WString SECOND_MODEL = u"Models\\PerfTest2.KXM";
const WString PERF_DATA = u"PerfData.log";

std::uint32_t worldId = NO_VARIABLE_ID;
std::uint32_t viewId = NO_VARIABLE_ID;
std::uint32_t projId = NO_VARIABLE_ID;
std::uint32_t viewProjId = NO_VARIABLE_ID;
std::uint32_t camPosId = NO_VARIABLE_ID;

// Null when the engine has no video device; callers must check before use.
VideoDevice* Device() {
    return static_cast<VideoDevice*>(Engine.video);
}

WString Number(std::int32_t value) {
    return Format("%d", value);
}

// Adapts the free function to the service interface. The leading :: is needed: without it the name
// would resolve to this member, which would call itself without end.
class FirstRunDetection : public FirstRunService {
public:
    void DetectFirstRun(const WString& arguments) override { ::DetectFirstRun(arguments); }
};

} // namespace

// The function-local static is built on first use, so start-up code can fill it whatever the order
// in which other globals are initialised.
FirstRunProbe& FirstRunListenProbe() {
    static FirstRunProbe probe;
    return probe;
}

// A source stored here replaces MeasureFps in DetectSettings, so the detection loop can run on
// supplied rates without drawing.
PerfRateSource& PerfTestRateSource() {
    static PerfRateSource source;
    return source;
}

kxPerfTest::kxPerfTest() {
    using Table = HandlerTable<kxPerfTest>;
    // The handlers are shared by all instances through the class's table, so they take the object
    // as an argument. A null or too small payload is ignored; a larger one is accepted and read as
    // a RenderPassContext.
    Table::Get().FillOnce([](Table& table) {
        table.Add(kxRenderName.id, [](kxPerfTest& self, void* p, std::uint32_t size, std::uint32_t) {
            if (p != nullptr && size >= sizeof(RenderPassContext)) {
                self.Render(*static_cast<RenderPassContext*>(p));
            }
        });
    });
    // Not local: the models and the renderer's shaders below this scope read them. World keeps a copy:
    // writers hand it short-lived matrices.
    worldId = AddVariable(u"World", 3, false, true);
    // Unlike World, these are registered without a copy, so a pushed value must stay alive and in
    // place until it is popped. RenderPasses therefore pushes members and not locals.
    viewId = AddVariable(u"View", 3, false, false);
    projId = AddVariable(u"Proj", 3, false, false);
    viewProjId = AddVariable(u"ViewProj", 3, false, false);
    camPosId = AddVariable(u"CamPos", 1, false, false);

    frameRenderer = std::make_unique<kxFastLighting>(nullptr, this);
    // Without a game the renderer's sub-passes come here.
    frameRenderer->targetObject = this;
    reflection = std::make_unique<kxReflection>(nullptr, *this);
    // The reflection holds a plain pointer to the renderer, so the renderer is created first and
    // has to outlive it.
    reflection->frameRenderer = frameRenderer.get();
    reflection->externalReceiver = this;
    firstModel = std::make_unique<Model>(FIRST_MODEL);
    firstModel->SetParent(this);
    secondModel = std::make_unique<Model>(SECOND_MODEL);
    secondModel->SetParent(this);

    camera.SetDefaults();
    const MeshData* scene = firstModel->data;
    // Without mesh data the test keeps the default camera and has no lights, but remains a valid
    // object that can be rendered.
    if (scene == nullptr) {
        return;
    }
    // Each record overwrites the same camera, so the last one in the model wins. With no records
    // the defaults stay.
    for (std::uint32_t i = 0; i < scene->cameras.count; ++i) {
        const MeshCamera& record = scene->cameras.data[i];
        camera.Position = record.position;
        camera.Rotation = ModelRecordAxes(record.rotation);
        // Converts degrees to radians and divides by the 4:3 aspect: a record of 80 degrees
        // becomes 60 degrees, about 1.047 radians.
        camera.SetFov(record.fov * PI / 180.0f / 1.3333333f);
        camera.SetAspect(1.3333334f);
        camera.Update();
    }
    for (std::uint32_t i = 0; i < scene->lights.count; ++i) {
        const MeshLight& record = scene->lights.data[i];
        kxFastLight* light = MakeModelLight(record);
        light->rotation = ModelRecordAxes(record.rotation);
        // The record gives both cone angles in degrees and the light takes radians: 45 becomes
        // about 0.785.
        light->innerAngle = record.further[0] * PI / 180.0f;
        light->outerAngle = record.further[1] * PI / 180.0f;
        // The list owns the light; the renderer only gets a plain pointer, which the destructor
        // has to withdraw before the light is deleted.
        lights.emplace_back(light);
        frameRenderer->Add(light);
        light->UpdateView();
    }
}

// Takes the scene down in dependency order. The lights leave the renderer's list before they are
// deleted, and the renderer goes last because the reflection still points to it.
kxPerfTest::~kxPerfTest() {
    for (const std::unique_ptr<kxFastLight>& light : lights) {
        frameRenderer->Remove(light.get());
    }
    lights.clear();
    secondModel.reset();
    firstModel.reset();
    reflection.reset();
    frameRenderer.reset();
}

// Can be entered again while it runs, since the renderer's sub-passes are directed back to this
// object. The reflection's FSAA setting is copied on each call, so a change made by ReduceQuality
// takes effect at the next measurement.
void kxPerfTest::Render(RenderPassContext& context) {
    if (highReflection != 0) {
        reflection->reflectionFSAA = refFSAA;
        reflection->OnRender(context);
    }
    frameRenderer->Render(context);
    const Matrix44 identity = MATRIX44_IDENTITY;
    const auto pass = static_cast<std::uint32_t>(context.pass);
    firstModel->Draw(identity, pass, context.techniqueKey);
    secondModel->Draw(identity, pass, context.techniqueKey);
}

void kxPerfTest::RenderPasses() {
    view = Matrix44Transpose(camera.View);
    projection = Matrix44Transpose(camera.Projection);
    // The product is formed first and transposed afterwards. Multiplying the two transposed
    // matrices in this same order would give a different result.
    viewProjection = Matrix44Transpose(Matrix44Multiply(camera.View, camera.Projection));
    PushMatrix(viewId, &view);
    PushMatrix(projId, &projection);
    PushMatrix(viewProjId, &viewProjection);
    // Twelve bytes are the three floats of the position. This variable is set and not pushed, so
    // it has no matching PopValue below.
    SetData(camPosId, &camera.Position, 12);
    for (std::int32_t pass = 0; pass < 32; ++pass) {
        RenderPassContext context = RenderPassContext::ForPass(&camera, pass);
        HandleMessage(kxRenderName.id, &context, sizeof context, 0);
    }
    PopValue(viewId);
    PopValue(projId);
    PopValue(viewProjId);
}

// The size comes from config, so DetectSettings must have filled it. A return of 0 counts as too
// slow there, which makes the loop lower the quality and try again.
float kxPerfTest::MeasureFps() {
    VideoDevice* device = Device();
    if (device == nullptr) {
        return 0.0f;
    }
    device->ReleaseBufferPools(true);
    const TextureDesc description = RenderTargetDescription(PIXEL_A8R8G8B8, config.width, config.height);
    VideoResource* target = AcquireRenderTargetBuffer(device, description, 0, 0);
    VideoResource* depth =
        AcquireDepthStencilBuffer(device, {config.width, config.height}, PIXEL_D24S8, false, 0, 0);
    if (target == nullptr || depth == nullptr) {
        LogPrintf("kxPerfTest: no %dx%d target, nothing measured", config.width, config.height);
        device->ReleaseBufferPools(true);
        return 0.0f;
    }
    device->PushRenderTarget(target, 0);
    device->PushDepthStencil(depth, 0);
    device->BeginScene();
    // This frame runs before the timer starts, which keeps one-time costs of the first draw out of
    // the result.
    RenderPasses();
    HiResTimer timer;
    timer.Start();
    for (int frame = 0; frame < TIMED_FRAMES; ++frame) {
        RenderPasses();
    }
    device->PopRenderTarget();
    device->PopDepthStencil();
    device->EndScene();
    // Read after EndScene, so the cost of closing the scene is part of the measured time.
    const float seconds = timer.Elapsed();
    // The buffers go back to the pool only after they have been popped as the device's targets.
    ReleasePooledBuffer(target);
    ReleasePooledBuffer(depth);
    return static_cast<float>(TIMED_FRAMES) / seconds;
}

// Each call makes the first reduction in the chain that is still possible. A higher textureQuality
// means a cheaper setting; it climbs to 3 before the next feature is given up, and from motion
// blur on each loss resets it to 0. Starting with everything on, that makes 3 single steps, 3
// texture steps and 6 features with 3 texture steps each: 30 successful calls, then false. The
// chain is finite, so the detection loop always ends.
bool kxPerfTest::ReduceQuality() {
    if (refFSAA != 0) {
        refFSAA = 0;
    } else if (config.localShadows != 0) {
        config.localShadows = 0;
    } else if (highReflection != 0) {
        highReflection = 0;
    } else if (textureQuality < 3) {
        ++textureQuality;
    } else if (config.motionBlur != 0) {
        config.motionBlur = 0;
        textureQuality = 0;
    } else if (config.specular != 0) {
        config.specular = 0;
        config.materialTarget = 0;
        textureQuality = 0;
    } else if (pixelDoubling == 0) {
        // The flag set here lets the size be halved only once. Integer division drops an odd
        // pixel: 1365 becomes 682.
        config.width /= 2;
        config.height /= 2;
        pixelDoubling = 1;
        textureQuality = 0;
    } else if (config.postEffects != 0) {
        config.postEffects = 0;
        textureQuality = 0;
    } else if (config.shadows != 0) {
        config.shadows = 0;
        textureQuality = 0;
    } else if (config.highQuality != 0) {
        config.highQuality = 0;
        textureQuality = 0;
    } else {
        return false;
    }
    return true;
}

void kxPerfTest::DetectSettings() {
    VideoDevice* device = Device();
    if (device == nullptr) {
        return;
    }
    config.width = device->backBufferWidth;
    config.height = device->backBufferHeight;
    if (Engine.window != nullptr && !Engine.window->IsFullScreen()) {
        const win32::RECT client = Engine.window->GetClientArea();
        const std::int32_t width = client.right - client.left;
        const std::int32_t height = client.bottom - client.top;
        if (width >= SMALLEST_CLIENT && height >= SMALLEST_CLIENT) {
            config.width = width;
            config.height = height;
        }
    }
    // The features begin at the highest level the device's capabilities allow, because the loop
    // below can only lower them.
    config.highQuality = (device->deviceFlags & VideoDevice::DEVICE_FLOAT16_TARGETS) != 0 ? 1 : 0;
    config.localShadows = config.highQuality;
    config.shadows = config.highQuality;
    config.specular = device->pixelShaderLevel >= 11 ? 1 : 0;
    config.materialTarget = config.specular;
    config.postEffects = device->pixelShaderLevel >= 14 ? 1 : 0;
    config.motionBlur = config.postEffects;
    config.FSAA = 0;
    config.secondLayer = 1;
    highReflection = 1;
    refFSAA = 1;
    pixelDoubling = 0;
    textureQuality = 0;

    float rate = 0.0f;
    for (;;) {
        // The renderer works on the pushed copy, and the target formats are derived again each
        // round because the settings they depend on may have changed. The pop comes before the
        // exit test, so the renderer's stack is balanced on either way out.
        RenderConfig& pushed = frameRenderer->PushRenderConfig();
        pushed = config;
        UpdateTargetFormats(pushed, device->maxRenderTargets);
        config.formats = pushed.formats;
        config.multipleTargets = pushed.multipleTargets;
        const PerfRateSource& source = PerfTestRateSource();
        rate = source ? source(*this) : MeasureFps();
        frameRenderer->PopRenderConfig();
        lastRate = rate;
        LogPrintf("FPS = %.2f", rate);
        // ReduceQuality is not reached once the rate suffices, and it changes nothing when it
        // returns false. On leaving the loop, rate therefore belongs to exactly the settings that
        // are written.
        if (rate >= TARGET_RATE || !ReduceQuality()) {
            break;
        }
    }
    device->ReleaseBufferPools(true);

    VarTree settings;
    // The saved mode is the full size, not the halved one that was measured: 512x384 with pixel
    // doubling is written as 1024x768@32.
    const std::int32_t doubling = pixelDoubling != 0 ? 2 : 1;
    settings.Set(u"VideoMode", Format("%dx%d@32", config.width * doubling, config.height * doubling));
    settings.Set(u"PixelDoubling", pixelDoubling != 0 ? u"1" : u"0");
    settings.Set(u"LightingQuality", Number(config.highQuality));
    settings.Set(u"FSAA", Number(static_cast<std::int32_t>(config.FSAA)));
    settings.Set(u"ShadowQuality", Number(config.shadows));
    settings.Set(u"LocalShadowQuality", Number(config.localShadows));
    settings.Set(u"PostFX", Number(config.postEffects));
    settings.Set(u"TextureQuality", Number(textureQuality));
    settings.Set(u"MotionBlur", Number(config.motionBlur));
    settings.Set(u"RefFSAA", Number(refFSAA));
    // Packs two switches into one number from 0 to 3: specular alone gives 1, high reflection
    // alone 2, both 3.
    settings.Set(u"ReflectionQuality", Number(config.specular + 2 * highReflection));
    WString carLighting = u"3";
    // Without high quality the value is 3. With it, 40 frames per second or more gives 0 and
    // anything slower gives 2, so 37 ends up as 2.
    if (config.highQuality != 0) {
        carLighting = rate >= CAR_LIGHTING_RATE ? u"0" : u"2";
    }
    settings.Set(u"CarLighting", carLighting);
    // This is 0 only when the loop ran out of reductions before reaching the target rate.
    settings.Set(u"SpecialFX", rate >= TARGET_RATE ? u"1" : u"0");
    settings.Save(PERF_DATA);
}

// The settings file doubles as the marker of a finished detection. The early exits for a missing
// device or scene write no file, so the next start tries again, probe included.
void DetectFirstRun(const WString&) {
    if (FileExists(PERF_DATA)) {
        return;
    }
    if (const FirstRunProbe& probe = FirstRunListenProbe()) {
        // A failed probe is only logged; the detection goes on regardless.
        if (!probe(u" ", PROBE_PORT, false)) {
            LogPrintf("DETECTFIRSTRUN: port %d could not be opened", static_cast<std::int32_t>(PROBE_PORT));
        }
    } else {
        LogPrintf("DETECTFIRSTRUN: no network layer, the listen probe is skipped");
    }
    if (Device() == nullptr) {
        LogPrintf("DETECTFIRSTRUN: no video device");
        return;
    }
    if (ModelFactory().FindFile(FIRST_MODEL, true).empty()) {
        LogPrintf("DETECTFIRSTRUN: no test scene %s, no detection", FIRST_MODEL);
        return;
    }
    auto test = std::make_unique<kxPerfTest>();
    test->DetectSettings();
    // The script has to run before the save, so that the console variables written to the
    // configuration already hold the detected values.
    ExecuteCommandFile(PERF_DATA, true);
    ConsoleVariables.Save(u"Config.cfg");
    // Destroyed before the frame timer restarts, so the time spent on teardown is left out of the
    // next frame as well.
    test.reset();
    // The measurement is not a frame of the main loop.
    Engine.frameTimer.Start();
}

// The service is static because only its address is registered, and that has to stay valid after
// this function returns.
void RegisterFirstRunDetection() {
    static FirstRunDetection service;
    RegisterFirstRunService(&service);
}
