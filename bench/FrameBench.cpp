// Benchmark of the deferred frame renderer: a host without a game draws a floor and a few boxes into
// the geometry buffers at 800 x 600 on the Direct3D 9 device over OpenGL (llvmpipe when headless), with
// the demo content's shaders and high-quality lighting. Prints milliseconds per frame for one
// directional light without post effects, for bloom, motion blur and 32 omni lights, and for 2048
// instanced omni lights, each beside its reference (the same frame, its targets, layers and full-screen
// passes, drawn with minimal pixel shaders), for the night atmosphere of "Scripts\Atmosphere\Night.kxScript"
// (its lighting settings with the renderer's bloom, its two fast lights and any post effect it makes), then
// the ratio of the first case with simultaneous targets to the same drawn one target at a time, and as its
// last line the figures of (a) and (b) with their ratios to the reference. Not run by CTest. Usage:
// frame_bench [frames]

#include "bench/BenchPicture.h"
#include "core/Engine.h"
#include "core/ResourceFactory.h"
#include "core/VarTree.h"
#include "core/files/FileProvider.h"
#include "core/files/FolderProvider.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/HostSpace.h"
#include "core/objects/SerialReader.h"
#include "lighting/LightingSubsystem.h"
#include "lighting/effects/PostEffects.h"
#include "lighting/lights/CreateFastLight.h"
#include "lighting/lights/FastLight.h"
#include "lighting/lights/LightingSettings.h"
#include "lighting/renderer/FastLighting.h"
#include "platform/d3d9/D3D9Testing.h"
#include "platform/d3d9/tests/MesaLibraries.h"
#include "render/Camera.h"
#include "render/Geometry.h"
#include "render/SpriteRenderer.h"
#include "render/VertexBuffer.h"
#include "render/d3d9/D3D9Video.h"
#include "render/shaders/ShaderInstance.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t WIDTH = 800;
constexpr std::int32_t HEIGHT = 600;
constexpr float FLOOR_HALF_SIZE = 100.0f;
constexpr float FLOOR_COLOUR[4] = {0.8f, 0.8f, 0.8f, 1.0f};

const RegistryName sceneHostName("kxFrameBenchHost");

// Draws the floor and the boxes with the world shader in the style of each sub-pass's key.
class SceneHost : public EngineObject<SceneHost, MessageHandler, sceneHostName> {
public:
    SceneHost(D3D9Video& device, ShaderVarSet& scope) : video(device), variables(scope) {
        HandlerTable<SceneHost>::Get().FillOnce([](auto& table) {
            table.Add(kxRenderName.id, [](SceneHost& self, void* p, std::uint32_t, std::uint32_t) {
                self.Draw(*static_cast<RenderPassContext*>(p));
            });
        });
        shader.reset(video.LoadShader(u"kxWorld.KXS", VarTree()));
        shader->SetParent(&variables);
        worldId = ShaderVarSet::GetVariableId(u"World");
        // The floor's four corners, then the unit box's eight.
        std::vector<Vec3> corners = {{-FLOOR_HALF_SIZE, 0, -FLOOR_HALF_SIZE},
                                     {FLOOR_HALF_SIZE, 0, -FLOOR_HALF_SIZE},
                                     {FLOOR_HALF_SIZE, 0, FLOOR_HALF_SIZE},
                                     {-FLOOR_HALF_SIZE, 0, FLOOR_HALF_SIZE}};
        Vec3 box[8];
        BoxCorners({{0.0f, 1.0f, 0.0f}, {1.0f, 1.0f, 1.0f}}, box);
        corners.insert(corners.end(), box, box + 8);
        const auto vertexCount = static_cast<std::uint32_t>(corners.size());
        vertices.reset(video.CreateVertexBuffer(12, vertexCount, false, true));
        std::memcpy(vertices->Lock({0, vertexCount}, 0), corners.data(), corners.size() * sizeof(Vec3));
        vertices->Unlock();
        std::vector<std::uint32_t> order = {0, 2, 1, 0, 3, 2, 0, 1, 2, 0, 2, 3};
        std::uint16_t triangles[36];
        BoxTriangleIndices(triangles);
        for (std::uint16_t index : triangles) {
            order.push_back(index + 4u);
        }
        indices.reset(
            video.CreateIndexBuffer(static_cast<std::uint32_t>(order.size()), vertexCount, false, true));
        indices->Lock({0, static_cast<std::uint32_t>(order.size())}, 0);
        for (std::uint32_t i = 0; i < order.size(); ++i) {
            *indices->GetIndex(i) = order[i];
        }
        indices->Unlock();
        format = video.CreateVertexFormat({{0, 0, 2, 0, 0, 0}});
        // Six boxes of 10 x 20 x 10 about the middle of the floor.
        for (int i = 0; i < 6; ++i) {
            Matrix44 m = MATRIX44_IDENTITY;
            m.At(0, 0) = m.At(1, 1) = m.At(2, 2) = 5.0f;
            m.At(3, 0) = -50.0f + 20.0f * static_cast<float>(i);
            m.At(3, 2) = i % 2 == 0 ? -20.0f : 10.0f;
            boxes.push_back(m);
        }
    }
    ~SceneHost() override { delete format; }

    void Draw(const RenderPassContext& context) {
        if (context.techniqueKey == 0 || context.pass != 0) {
            return;
        }
        video.SetVertexFormat(format);
        video.SetStreamSource(0, vertices.get());
        video.SetIndexBuffer(indices.get());
        shader->GetPassMask(context.techniqueKey);
        const Matrix44 identity = MATRIX44_IDENTITY;
        variables.SetMatrix(worldId, &identity);
        video.SetShader(shader.get(), 0, context.techniqueKey);
        video.DrawIndexed({0, 12}, {0, 4}, PRIMITIVE_TRIANGLE_LIST);
        for (const Matrix44& box : boxes) {
            variables.SetMatrix(worldId, &box);
            video.SetShader(shader.get(), 0, context.techniqueKey);
            video.DrawIndexed({12, 36}, {4, 8}, PRIMITIVE_TRIANGLE_LIST);
        }
    }

    D3D9Video& video;
    ShaderVarSet& variables;
    std::unique_ptr<ShaderInstance> shader;
    std::unique_ptr<VertexBuffer> vertices;
    std::unique_ptr<IndexBuffer> indices;
    VertexFormat* format = nullptr;
    std::uint32_t worldId = 0;
    std::vector<Matrix44> boxes;
};

// Rounds of each kind in a measurement.
constexpr int ROUNDS = 3;

double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Milliseconds per frame of the engine's frame and of its reference.
struct Timing {
    double engine = 0.0;
    double reference = 0.0;
    double Ratio() const { return reference > 0.0 ? engine / reference : 0.0; }
};

struct Setup {
    std::uint32_t targets = 4;
    bool postEffects = false;
    std::int32_t omniLights = 0;
};

class Bench {
public:
    Bench() {
        std::vector<VideoResource*> none;
        video.CreateRenderer(nullptr, {WIDTH, HEIGHT}, PIXEL_X8R8G8B8, none);
        Engine.video = &video;
        sprites = std::make_unique<SpriteRenderer>(&video);
        TheSpriteRenderer = sprites.get();
        scope.AddVariable(u"World", 3, false, true);
        const std::uint32_t viewProjId = scope.AddVariable(u"ViewProj", 3, false, true);
        const std::uint32_t camPosId = scope.AddVariable(u"CamPos", 1, false, true);
        camera.SetDefaults();
        camera.SetViewport(0, 0, WIDTH, HEIGHT);
        camera.Position = {0.0f, 60.0f, 90.0f};
        camera.Rotation = Quat::FromAxisAngle({1, 0, 0}, 0.55f);
        camera.Update();
        viewProjection = Matrix44Transpose(camera.ViewProjection);
        scope.SetMatrix(viewProjId, &viewProjection);
        scope.SetData(camPosId, &camera.Position, sizeof(Vec3));
        scope.SetData(scope.AddVariable(u"WorldColour", 2, false, true), FLOOR_COLOUR, sizeof FLOOR_COLOUR);
        ConsoleVariables.Set(u"VideoMode", u"800x600@32");
        ConsoleVariables.Set(u"LightingQuality", u"1");
    }
    ~Bench() {
        renderer.reset();
        host.reset();
        lights.clear();
        video.ReleaseBufferPools(true);
        TheSpriteRenderer = nullptr;
        sprites.reset();
        Engine.video = nullptr;
    }
    bool Ready() const { return video.device != nullptr; }

    // Milliseconds per frame over `frames` frames, after a few unmeasured ones: the engine's frame
    // and the reference (the same frame drawn with minimal pixel shaders) in alternating rounds, the
    // median of each.
    Timing Measure(const Setup& setup, int frames) {
        video.maxRenderTargets = setup.targets;
        ConsoleVariables.Set(u"PostFX", setup.postEffects ? u"1" : u"0");
        ConsoleVariables.Set(u"MotionBlur", setup.postEffects ? u"1" : u"0");
        renderer.reset();
        lights.clear();
        renderer = std::make_unique<kxFastLighting>(nullptr, &scope);
        host = std::make_unique<SceneHost>(video, scope);
        renderer->targetObject = host.get();
        MotionBlurAmount() = setup.postEffects ? 0.5f : 0.0f;
        AddLight(kxFastLight::TYPE_DIRECTIONAL, {0.0f, 0.0f, 0.0f}, 1.0f);
        // Omni lights in a square grid over the floor, their ranges overlapping a little.
        const auto side =
            static_cast<std::int32_t>(std::ceil(std::sqrt(static_cast<double>(setup.omniLights))));
        const float spacing = 2.0f * FLOOR_HALF_SIZE / static_cast<float>(std::max(side, 1));
        for (std::int32_t i = 0; i < setup.omniLights; ++i) {
            const Vec3 position = {-FLOOR_HALF_SIZE + spacing * (static_cast<float>(i % side) + 0.5f), 3.0f,
                                   -FLOOR_HALF_SIZE + spacing * (static_cast<float>(i / side) + 0.5f)};
            AddLight(kxFastLight::TYPE_OMNI, position, spacing * 0.75f);
        }
        for (int i = 0; i < 3; ++i) {
            Frame();
        }
        std::vector<double> engine;
        std::vector<double> reference;
        // The engine's first round gives the picture, before any reference frame has gone into what
        // lasts from frame to frame (motion blur's history); the reference's shaders are compiled
        // after it.
        for (int round = 0; round < 2 * ROUNDS; ++round) {
            const bool minimal = round % 2 == 1;
            d3d9::SetMinimalPixelShaders(minimal);
            if (round == 1) {
                for (int i = 0; i < 3; ++i) {
                    Frame();
                }
            }
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < frames; ++i) {
                Frame();
            }
            // Reading the frame back waits until the device has drawn every frame.
            std::vector<std::uint32_t> pixels;
            int width = 0;
            int height = 0;
            video.GrabScreen(pixels, width, height);
            const std::chrono::duration<double, std::milli> elapsed =
                std::chrono::steady_clock::now() - start;
            (minimal ? reference : engine).push_back(elapsed.count() / frames);
            if (round == 0) {
                DumpBenchPicture(pixels, width, height, std::to_string(grabs++));
            }
        }
        d3d9::SetMinimalPixelShaders(false);
        return {Median(engine), Median(reference)};
    }

    // The same over the night script: its settings applied, its fast lights added, its post effects
    // drawn around the passes.
    double MeasureNight(int frames) {
        video.maxRenderTargets = 4;
        ConsoleVariables.Set(u"PostFX", u"1");
        ConsoleVariables.Set(u"MotionBlur", u"0");
        MotionBlurAmount() = 0.0f;
        renderer.reset();
        lights.clear();
        renderer = std::make_unique<kxFastLighting>(nullptr, &scope);
        host = std::make_unique<SceneHost>(video, scope);
        renderer->targetObject = host.get();
        PlainHostSpace script;
        auto* post = new kxPostEffects(&scope);
        script.Add(post);
        SerialReader reader;
        reader.scene = &script;
        for (Factory* factory : CreatableClassFactories()) {
            reader.RegisterFactory(factory);
        }
        std::vector<std::uint32_t> roots;
        reader.Read(u"Scripts\\Atmosphere\\Night.kxScript", roots, 0);
        reader.Clear();
        for (std::uint32_t id : roots) {
            MessageHandler* root = script.Find(id);
            if (auto* settings = dynamic_cast<kxLightingSettings*>(root)) {
                settings->Apply(renderer.get());
            } else if (auto* command = dynamic_cast<kxCreateFastLight*>(root)) {
                auto& light = *lights.emplace_back(std::make_unique<kxFastLight>(command->light));
                light.TurnOn();
                renderer->Add(&light);
                light.UpdateView();
            } else if (dynamic_cast<kxCreatePostEffect*>(root) != nullptr) {
                std::uint32_t sender = 0;
                root->HandleMessage(kxTriggerMessageName.id, &sender, sizeof sender, 0);
            }
        }
        if (lights.size() != 2) {
            std::printf("the night script gave %zu lights and %zu post effects\n", lights.size(),
                        post->group.members.size());
        }
        for (int i = 0; i < 3; ++i) {
            Frame(post);
        }
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; ++i) {
            Frame(post);
        }
        std::vector<std::uint32_t> pixels;
        int width = 0;
        int height = 0;
        video.GrabScreen(pixels, width, height);
        DumpBenchPicture(pixels, width, height, std::to_string(grabs++));
        const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
        renderer.reset();
        lights.clear();
        return elapsed.count() / frames;
    }

private:
    void AddLight(std::int32_t type, const Vec3& position, float range) {
        auto& light = *lights.emplace_back(std::make_unique<kxFastLight>());
        light.SetType(type);
        light.position = position;
        light.diffuse = {0.6f, 0.55f, 0.5f, 1.0f};
        light.specular[3] = 0.0f;
        light.zNear = 0.0f;
        light.zFar = range;
        if (type == kxFastLight::TYPE_DIRECTIONAL) {
            // Down and forward onto the floor.
            light.rotation = Quat::FromAxisAngle({1, 0, 0}, 1.0f);
        }
        light.TurnOn();
        renderer->Add(&light);
        light.UpdateView();
    }
    void Frame(PostEffectsFrame* post = nullptr) {
        video.BeginScene();
        video.Clear(CLEAR_COLOUR | CLEAR_DEPTH | CLEAR_STENCIL, {0.1f, 0.2f, 0.3f, 1.0f}, 1.0f, 0);
        if (post != nullptr) {
            post->BeginFrame(0);
        }
        for (std::int32_t pass = 0; pass < 32; ++pass) {
            RenderPassContext context = RenderPassContext::ForPass(&camera, pass);
            renderer->Render(context);
        }
        if (post != nullptr) {
            post->Render(0);
        }
        video.EndScene();
        video.Present();
    }

    D3D9Video video;
    std::unique_ptr<SpriteRenderer> sprites;
    ShaderVarSet scope;
    kxCamera camera;
    Matrix44 viewProjection;
    std::vector<std::unique_ptr<kxFastLight>> lights;
    std::unique_ptr<SceneHost> host;
    std::unique_ptr<kxFastLighting> renderer;
    int grabs = 0;
};

} // namespace

int main(int argc, char** argv) {
    KeepMesaLibrariesLoaded();
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    // Kept until the end: files stay reachable while the renderer goes.
    auto* provider = new FolderProvider(WidenString(KX_DATA_DIR) + u"\\");
    FileProviders.insert(FileProviders.begin(), provider);
    ShaderFactory().folders = {u"Shaders",        u"Shaders\\Legacy",   u"Shaders\\Sprite",
                               u"Shaders\\Utils", u"Shaders\\Lighting", u"Shaders\\Effects"};
    RegisterLightingSubsystem();
    Timing directional;
    Timing effects;
    Timing instanced;
    Timing perTarget;
    double night = 0.0;
    {
        Bench bench;
        if (!bench.Ready()) {
            std::printf("no device\n");
            return 1;
        }
        directional = bench.Measure({4, false, 0}, frames);
        effects = bench.Measure({4, true, 32}, frames);
        instanced = bench.Measure({4, false, 2048}, frames);
        perTarget = bench.Measure({1, false, 0}, frames);
        night = bench.MeasureNight(frames);
    }
    const auto print = [](const char* what, const Timing& timing) {
        std::printf("%s: %.2f ms per frame, the reference %.2f ms, ratio %.2f\n", what, timing.engine,
                    timing.reference, timing.Ratio());
    };
    std::printf("%d x %d, a floor and 6 boxes, high-quality lighting, %d frames a round, %d rounds of each "
                "(medians); the reference draws the same frame with minimal pixel shaders\n",
                WIDTH, HEIGHT, frames, ROUNDS);
    print("(a) one directional light, no post effects", directional);
    print("(b) bloom, motion blur and 32 omni lights", effects);
    print("(c) 2048 instanced omni lights", instanced);
    print("(a) one target at a time", perTarget);
    std::printf("(d) the night atmosphere (settings with bloom, two fast lights): %.2f ms per frame\n",
                night);
    std::printf("simultaneous / one at a time: %.3f\n",
                perTarget.engine > 0.0 ? directional.engine / perTarget.engine : 0.0);
    std::printf("a_ms=%.2f a_ref_ms=%.2f a_ratio=%.2f b_ms=%.2f b_ref_ms=%.2f b_ratio=%.2f\n",
                directional.engine, directional.reference, directional.Ratio(), effects.engine,
                effects.reference, effects.Ratio());
    FileProviders.erase(std::find(FileProviders.begin(), FileProviders.end(), provider));
    delete provider;
    return 0;
}
