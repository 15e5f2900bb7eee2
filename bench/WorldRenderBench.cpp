// Benchmark of the world renderer: a drawn world at 800 x 600 on the Direct3D 9 device over OpenGL
// (headless through SDL's offscreen driver), 1000 objects made in code sharing 10 meshes of 288
// triangles, drawn with RenderFrame instanced and object by object, then on the null backend.
// Prints milliseconds per frame, the instanced figure last. Not run by CTest.
// Usage: world_render_bench [frames]

#include "core/Engine.h"
#include "core/ResourceFactory.h"
#include "core/VarTree.h"
#include "core/files/FileProvider.h"
#include "core/files/FolderProvider.h"
#include "platform/d3d9/D3D9Testing.h"
#include "platform/d3d9/tests/MesaLibraries.h"
#include "render/Camera.h"
#include "render/VertexBuffer.h"
#include "render/d3d9/D3D9Video.h"
#include "render/shaders/ShaderInstance.h"
#include "world/WorldSubsystem.h"
#include "world/game/GameWorld.h"
#include "world/objects/WorldObject.h"
#include "world/render/WorldRender.h"
#include "world/tests/FakeWorldGame.h"
#include "world/tests/WorldDrawSupport.h"
#include "world/visibility/RacingScene.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr std::int32_t WIDTH = 800;
constexpr std::int32_t HEIGHT = 600;
// Object i takes mesh i % 10, so each mesh is shared by 100 of the 1000 objects, and that sharing
// gives the instanced pass something to batch.
constexpr std::uint32_t MESHES = 10;
constexpr std::uint32_t OBJECTS = 1000;
constexpr std::uint32_t GRID = 12; // 12 x 12 quads: 288 triangles
// A tile has 13 x 13 = 169 vertices, one more per side than its quads, and 144 x 6 = 864 indices.
constexpr std::uint32_t MESH_VERTICES = (GRID + 1) * (GRID + 1);
constexpr std::uint32_t MESH_INDICES = GRID * GRID * 6;

// Ten wavy 10 x 10 tiles in one stream set, one mesh part each, on the world shader.
void BuildWorld(D3D9Video& video, GameWorld& world) {
    kxWorldRender& render = *world.worldRender;
    WorldStreamSet set;
    SetWorldFormats(set, video);
    const std::uint32_t vertices = MESHES * MESH_VERTICES;
    // The stride of 12 bytes is the three floats written per vertex below; a change to one needs
    // the other changed too.
    set.vertexBuffers.emplace_back(video.CreateVertexBuffer(12, vertices, false, true));
    auto* out = static_cast<float*>(set.vertexBuffers[0]->Lock({0, vertices}, 0));
    for (std::uint32_t m = 0; m < MESHES; ++m) {
        for (std::uint32_t y = 0; y <= GRID; ++y) {
            for (std::uint32_t x = 0; x <= GRID; ++x) {
                // The cast comes before the division, so x = 0, 6, 12 gives -5, 0, 5 instead of an
                // integer quotient.
                const float fx = static_cast<float>(x) / GRID * 10.0f - 5.0f;
                const float fz = static_cast<float>(y) / GRID * 10.0f - 5.0f;
                *out++ = fx;
                *out++ = std::sin(fx * 0.5f + static_cast<float>(m)) * std::cos(fz * 0.5f) * 2.0f;
                *out++ = fz;
            }
        }
    }
    set.vertexBuffers[0]->Unlock();
    const std::uint32_t indices = MESHES * MESH_INDICES;
    set.indexBuffer.reset(video.CreateIndexBuffer(indices, vertices, false, true));
    set.indexBuffer->Lock({0, indices}, 0);
    std::uint32_t at = 0;
    for (std::uint32_t m = 0; m < MESHES; ++m) {
        for (std::uint32_t y = 0; y < GRID; ++y) {
            for (std::uint32_t x = 0; x < GRID; ++x) {
                // Indices count from the tile's own first vertex, 0 to 168 in every tile; m is not
                // added, and only the part's minVertex tells the tiles apart. For x = 2, y = 1 the
                // corner is 15 and the two triangles are 15, 28, 16 and 16, 28, 29.
                const std::uint32_t corner = y * (GRID + 1) + x;
                for (std::uint32_t i : {corner, corner + GRID + 1, corner + 1, corner + 1, corner + GRID + 1,
                                        corner + GRID + 2}) {
                    *set.indexBuffer->GetIndex(at++) = i;
                }
            }
        }
    }
    set.indexBuffer->Unlock();
    set.vertexLimit = vertices;
    set.indexTotal = indices;
    // The set is moved from here, so its buffers, formats and totals have to be complete before
    // this line.
    render.streamSets.push_back(std::move(set));

    ShaderInstance* shader = render.materials[AddWorldMaterial(world, video, u"kxWorld.KXS")].shader.get();
    shader->AddVariable(u"AlphaNear", SHADER_VAR_INLINE, true, false);
    shader->AddVariable(u"InvAlphaRange", SHADER_VAR_INLINE, true, false);

    // Sized once, up front: the objects below keep pointers into this vector, and growing it later
    // would leave them dangling.
    render.meshes.resize(MESHES);
    for (std::uint32_t m = 0; m < MESHES; ++m) {
        WorldMesh& mesh = render.meshes[m];
        // The half height of 2 is the wave's amplitude, since sin times cos stays within -1 to 1
        // and is scaled by 2.
        mesh.box = {{0, 0, 0}, {5, 2, 5}};
        WorldMeshPart part;
        part.indexStart = m * MESH_INDICES;
        part.indexCount = MESH_INDICES;
        part.minVertex = m * MESH_VERTICES;
        part.vertexCount = MESH_VERTICES;
        // Material 0 and stream set 0 are the ones added above only while the world held none
        // before BuildWorld; a world with its own would need the real indices.
        part.material = 0;
        part.streamSet = 0;
        part.shader = render.materials[0].shader.get();
        mesh.parts.push_back(part);
    }
    // A 40 x 25 field of tiles in front of the camera.
    for (std::uint32_t i = 0; i < OBJECTS; ++i) {
        auto* object = new kxWorldObject();
        object->mesh = &render.meshes[i % MESHES];
        // Columns come from i % 40 and rows from the integer quotient i / 40, taken before the
        // cast. Object 0 stands at x = -234, z = -20 and object 999 at x = 234, z = -308; the
        // spacing of 12 leaves gaps of 2 between the 10-unit tiles.
        const Vec3 position = {(static_cast<float>(i % 40) - 19.5f) * 12.0f, 0.0f,
                               -20.0f - static_cast<float>(i / 40) * 12.0f};
        object->position = position;
        // The translation goes in row 3 and must repeat the position, which is also stored
        // separately and used for the bounds.
        Matrix44 matrix = MATRIX44_IDENTITY;
        matrix.At(3, 0) = position.x;
        matrix.At(3, 1) = position.y;
        matrix.At(3, 2) = position.z;
        object->SetWorldMatrix(matrix);
        // The mesh box is centred on the origin and nothing is rotated, so the position serves as
        // the centre of the world-space bounds.
        object->bounds = {position, object->mesh->box.halfExtents};
        object->alphaNear = 100000.0f;
        object->alphaRange = 100000.0f;
        // Each object is entered in three places: the scene, the racing group's static objects and
        // the renderer's own list. Its matrix and bounds are filled in first.
        world.game.scene->Add(object);
        world.racingGroup->AddStaticObject(object);
        render.objects.push_back(object);
    }
}

// Milliseconds per frame of RenderFrame over `frames` frames (after a few unmeasured ones).
double MeasureFrames(D3D9Video& video, GameWorld& world, kxCamera& camera, int frames,
                     std::uint32_t* covered = nullptr) {
    auto frame = [&] {
        video.BeginScene();
        video.Clear(CLEAR_COLOUR | CLEAR_DEPTH, {0.1f, 0.2f, 0.3f, 1.0f}, 1.0f, 0);
        world.RenderFrame(&camera, {0, 32}, world.visibleSet);
        video.EndScene();
        video.Present();
    };
    for (int i = 0; i < 3; ++i) {
        frame();
    }
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        frame();
    }
    // The last frame's pixels: the GPU has finished every frame before it.
    std::vector<std::uint32_t> pixels;
    int width = 0;
    int height = 0;
    // This read-back falls inside the timed span, so its cost is shared out over the frames and
    // weighs more when there are few of them.
    video.GrabScreen(pixels, width, height);
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    if (covered != nullptr) {
        *covered = 0;
        // The first pixel stands for the background, so the count is right only while no tile
        // covers that corner. The mask leaves out the unused top byte of X8R8G8B8. An empty grab
        // skips the loop, so front() is not reached and the count stays 0.
        for (std::uint32_t pixel : pixels) {
            *covered += (pixel & 0xFFFFFFu) != (pixels.front() & 0xFFFFFFu) ? 1u : 0u;
        }
    }
    return elapsed.count() / frames;
}

// Figures that were not measured stay 0, as when there is no device or the object-by-object pass
// is skipped.
struct Figures {
    double instanced = 0.0;
    double oneByOne = 0.0;
    std::uint32_t drawCalls = 0;
    std::uint32_t covered = 0;
};

Figures Run(d3d9::Backend backend, int frames, bool withOneByOne) {
    // The backend is chosen just for the constructor and put back to OpenGL at once, so that a
    // later D3D9Video, such as RunDemoWorld's, does not inherit the null one.
    d3d9::SetBackend(backend);
    auto video = std::make_unique<D3D9Video>();
    d3d9::SetBackend(d3d9::BACKEND_OPENGL);
    std::vector<VideoResource*> none;
    video->CreateRenderer(nullptr, {WIDTH, HEIGHT}, PIXEL_X8R8G8B8, none);
    Figures figures;
    if (video->device == nullptr) {
        std::printf("no device\n");
        return figures;
    }
    Engine.video = video.get();
    {
        // A world built in code: no file is loaded.
        FakeWorldGame host(u"Bench.KXW");
        auto made = std::make_unique<GameWorld>(host);
        // The reference is taken before the move and stays valid, because moving the unique_ptr
        // hands over ownership without moving the world.
        GameWorld& world = *made;
        host.world = std::move(made);
        world.Init();
        kxCamera camera;
        camera.SetDefaults();
        camera.SetViewport(0, 0, WIDTH, HEIGHT);
        camera.Position = {0.0f, 60.0f, 40.0f};
        // Tilted down by 0.35 radians, about 20 degrees: from a height of 60 the middle of the
        // view meets y = 0 some 164 units ahead, near z = -124, well inside the field.
        camera.Rotation = Quat::FromAxisAngle({1, 0, 0}, -0.35f);
        camera.Update();
        host.camera = &camera;
        BuildWorld(*video, world);
        figures.instanced = MeasureFrames(*video, world, camera, frames, &figures.covered);
        // Read before the second measurement, whose frames would replace the instanced pass's
        // count.
        figures.drawCalls = static_cast<std::uint32_t>(video->renderStats.renderCalls);
        if (withOneByOne) {
            kxWorldRender& render = *world.worldRender;
            // With no free buffers RenderFrame falls back to drawing object by object. The list is
            // copied and put back afterwards, so the world is torn down with the buffers it had.
            auto saved = render.freeBuffers;
            render.freeBuffers.clear();
            figures.oneByOne = MeasureFrames(*video, world, camera, frames);
            render.freeBuffers = saved;
        }
    }
    // Cleared after the inner block has destroyed the world and before the video itself goes, so
    // the global pointer is valid for the world's whole life and does not outlive the device.
    Engine.video = nullptr;
    return figures;
}

// The demo world on the OpenGL backend, once it has loaded, from above the middle of its box.
double RunDemoWorld(int frames) {
    auto video = std::make_unique<D3D9Video>();
    std::vector<VideoResource*> none;
    video->CreateRenderer(nullptr, {WIDTH, HEIGHT}, PIXEL_X8R8G8B8, none);
    if (video->device == nullptr) {
        return 0.0;
    }
    Engine.video = video.get();
    double ms = 0.0;
    {
        FakeWorldGame host(u"Maps\\Demo.KXW");
        GameWorld& world = host.Load<GameWorld>();
        kxCamera camera;
        camera.SetDefaults();
        camera.SetViewport(0, 0, WIDTH, HEIGHT);
        // Elements 0 to 2 are the box's centre and element 4 its half height, so the sum puts the
        // camera level with the top of the box.
        camera.Position = {world.worldBox[0], world.worldBox[1] + world.worldBox[4], world.worldBox[2]};
        camera.Update();
        host.camera = &camera;
        ms = MeasureFrames(*video, world, camera, frames);
    }
    Engine.video = nullptr;
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    KeepMesaLibrariesLoaded();
    // Text that is no number reads as 0 and is raised to 1, which also keeps the division by the
    // frame count valid.
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    // Kept until the end: files stay reachable while the worlds go.
    auto* provider = new FolderProvider(WidenString(KX_DATA_DIR) + u"\\");
    FileProviders.insert(FileProviders.begin(), provider);
    ShaderFactory().folders = {u"Shaders", u"Shaders\\Legacy", u"Shaders\\Sprite", u"Shaders\\Utils"};
    RegisterWorldSubsystem();

    const Figures gl = Run(d3d9::BACKEND_OPENGL, frames, true);
    // The same scene without OpenGL's work, to set against the instanced figure; the
    // object-by-object pass is left out.
    const Figures null = Run(d3d9::BACKEND_NULL, frames, false);
    std::printf("%u objects, %u meshes of %u triangles, %d x %d, %d frames\n", OBJECTS, MESHES,
                GRID * GRID * 2, WIDTH, HEIGHT, frames);
    std::printf("one by one: %.2f ms per frame (%.3f ms per object)\n", gl.oneByOne, gl.oneByOne / OBJECTS);
    std::printf("null backend: %.2f ms per frame (%u draw calls in the last frame)\n", null.instanced,
                null.drawCalls);
    std::printf("instanced: %.2f ms per frame (%u draw calls in the last frame, %u pixels drawn)\n",
                gl.instanced, gl.drawCalls, gl.covered);
    std::printf("demo world: %.2f ms per frame\n", RunDemoWorld(frames));
    // Taken out of the list before it is deleted, so the list never holds a dangling pointer. The
    // list does not own it.
    FileProviders.erase(std::find(FileProviders.begin(), FileProviders.end(), provider));
    delete provider;
    return 0;
}
