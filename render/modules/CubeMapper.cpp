/*
 * Renders one model six times from the origin, once per face of a cube render target, and writes
 * the faces out as image files. The factory's Create runs the whole job, since the constructor
 * calls Capture and then stops the engine, so no later update is needed. Capture checks the size,
 * makes the target and depth buffer, loads the model, then draws with a fresh camera per face.
 * Resources stay in the members until the destructor deletes them, including after an early
 * return.
 */
#include "render/modules/CubeMapper.h"

#include "core/Engine.h"
#include "core/Logger.h"
#include "core/Math.h"
#include "core/VarTree.h"
#include "render/Camera.h"
#include "render/Model.h"
#include "render/VideoDevice.h"

#include <numbers>

namespace {

constexpr int FACES = 6;
// The pass numbers 0 to 31 are drawn for each face, so one capture makes 6 * 32 = 192 Draw calls.
constexpr std::uint32_t PASSES = 32;
constexpr std::uint32_t DEFAULT_CUBE_SIZE = 128;

struct FaceView {
    Vec3 forward;
    Vec3 up;
};
// In the cube texture's face order +X, -X, +Y, -Y, +Z, -Z; the camera turns a half turn about +Y after.
const FaceView FACE_VIEWS[FACES] = {
    {{-1, 0, 0}, {0, 1, 0}}, {{1, 0, 0}, {0, 1, 0}}, {{0, -1, 0}, {0, 0, 1}},
    {{0, 1, 0}, {0, 0, -1}}, {{0, 0, 1}, {0, 1, 0}}, {{0, 0, -1}, {0, 1, 0}},
};

class CubeMapperModuleFactory : public MLPFactory {
public:
    CubeMapperModuleFactory() : MLPFactory(u"kxCubeMapper", true) {}
    MLP* Create(const WString& arguments) override { return new kxCubeMapper(arguments); }
};

} // namespace

MLPFactory& CubeMapperFactory() {
    static CubeMapperModuleFactory factory;
    return factory;
}

kxCubeMapper::kxCubeMapper(const WString& arguments) {
    name = u"kxCubeMapper";
    Capture(arguments);
    Engine.Stop();
}

kxCubeMapper::~kxCubeMapper() {
    delete depthBuffer;
    delete cubeTarget;
    delete model;
}

void kxCubeMapper::Capture(const WString& modelFile) {
    const VarEntry& sizeEntry = ConsoleVariables.Get(u"CUBESIZE");
    // Kept signed so that a negative CUBESIZE fails the size test below instead of becoming a huge
    // unsigned edge.
    const int size = sizeEntry.isSet ? ToInt(sizeEntry.value) : int(DEFAULT_CUBE_SIZE);
    auto* device = static_cast<VideoDevice*>(Engine.video);
    // Without these the capture would draw through null.
    if (device == nullptr || size <= 0 ||
        (device->maxTextureWidth != 0 && std::uint32_t(size) > device->maxTextureWidth)) {
        LogPrintf("kxCubeMapper: cannot capture");
        return;
    }
    cubeSize = static_cast<std::uint32_t>(size);
    TextureDesc description;
    description.format = PIXEL_R8G8B8;
    description.type = TEXTURE_CUBE;
    description.width = cubeSize;
    description.mipLevels = 1;
    description.renderTarget = 1;
    cubeTarget = device->CreateTexture(description);
    depthBuffer = device->CreateDepthStencil({size, size}, PIXEL_D24S8, true, nullptr, 0, 0);
    // The kind is checked before the downcast, because GetFace exists on the cube type.
    auto* cube = cubeTarget != nullptr && cubeTarget->kind == RESOURCE_CUBE_TEXTURE
                     ? static_cast<CubeTexture*>(cubeTarget)
                     : nullptr;
    if (cube == nullptr || depthBuffer == nullptr) {
        LogPrintf("kxCubeMapper: cannot capture");
        return;
    }
    model = new Model(modelFile, WString());
    viewVariable = model->AddVariable(u"View", 3, false, true);
    projectionVariable = model->AddVariable(u"Proj", 3, false, true);

    for (int i = 0; i < FACES; ++i) {
        VideoResource* face = cube->GetFace(static_cast<std::uint32_t>(i));
        kxCamera camera;
        // A 90 degree view on a square viewport makes the six views meet at the cube's edges
        // without gap or overlap.
        camera.SetFov(std::numbers::pi_v<float> / 2.0f);
        camera.SetViewport(0, 0, size, size);
        camera.SetNear(1.0f);
        camera.SetFar(1e18f);
        const Vec3& f = FACE_VIEWS[i].forward;
        const Vec3& u = FACE_VIEWS[i].up;
        // Completes the basis: for face 0, up (0, 1, 0) cross forward (-1, 0, 0) gives right (0,
        // 0, 1). The half turn below then makes its forward (1, 0, 0), the +X direction.
        const Vec3 right = Vec3Cross(u, f);
        Matrix44 rotation = MATRIX44_IDENTITY;
        const Vec3 rows[3] = {right, u, f};
        for (int r = 0; r < 3; ++r) {
            rotation.m[r * 4 + 0] = rows[r].x;
            rotation.m[r * 4 + 1] = rows[r].y;
            rotation.m[r * 4 + 2] = rows[r].z;
        }
        Matrix::PostRotateAxis(rotation, {0.0f, 1.0f, 0.0f}, -std::numbers::pi_v<float>);
        camera.Rotation = MatrixToQuat(rotation);
        camera.Update();
        // The shader variables hold transposed matrices; FixedVertexShader transposes View and
        // Proj back before sending them.
        const Matrix44 view = Matrix44Transpose(camera.View);
        const Matrix44 projection = Matrix44Transpose(camera.Projection);
        model->SetMatrix(viewVariable, &view);
        model->SetMatrix(projectionVariable, &projection);

        device->BeginScene();
        device->PushRenderTarget(face, 0);
        device->PushDepthStencil(depthBuffer, 0);
        // The six faces share one depth buffer, so depths left by the previous face would hide
        // parts of this one.
        device->Clear(CLEAR_DEPTH | CLEAR_STENCIL, {0.0f, 0.0f, 0.0f, 0.0f}, 1.0f, 0);
        for (std::uint32_t pass = 0; pass < PASSES; ++pass) {
            model->Draw(MATRIX44_IDENTITY, pass, 0);
        }
        device->PopDepthStencil();
        device->PopRenderTarget();
        device->EndScene();
    }
    for (int i = 0; i < FACES; ++i) {
        cube->GetFace(static_cast<std::uint32_t>(i))->Save(Format("CubeFace_%d.TGA", i));
    }
}
