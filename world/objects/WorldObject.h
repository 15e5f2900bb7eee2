#pragma once
// The two bases of the objects placed in a world. kxWorldObjectBase holds the name, mesh, pose,
// world bounds and collision range; kxWorldObject adds the world matrix and the draw settings and
// answers the visibility messages: kxVisTest queues its mesh parts into the material groups of the
// visible set being filled, by distance class. Subclasses change the answers by overriding the
// virtual operations the handlers call. Main thread.

#include "core/EngineString.h"
#include "core/Math.h"
#include "core/objects/EngineObject.h"
#include "world/WorldMessages.h"

#include <cstdint>
#include <vector>

class ShaderInstance;
class kxCamera;
struct WorldMesh;
struct kxVisTest;

extern const RegistryName kxWorldObjectBaseName;
extern const RegistryName kxWorldObjectName;
extern const RegistryName kxOcclusionRenderName;
extern const RegistryName kxBoxVisTestName;

// What an object hands the occlusion system: its mesh box in its own coordinates, its world
// transform and a weight.
struct kxOcclusionData {
    kxOcclusionData();
    Box box;
    Matrix44 transform;
    float weight = 0.0f;
};

// Accepted and ignored by world objects.
struct kxOcclusionRender {
    kxOcclusionRender();
    kxCamera* camera = nullptr;
};
struct kxBoxVisTest {
    kxBoxVisTest();
    kxCamera* camera = nullptr;
    std::uint8_t visible = 0;
};

class kxWorldObjectBase : public EngineObject<kxWorldObjectBase, MessageHandler, kxWorldObjectBaseName> {
public:
    kxWorldObjectBase() = default;
    ~kxWorldObjectBase() override = default;

    // Does nothing.
    virtual void Hook() {}

    WString name;
    WorldMesh* mesh = nullptr;
    Vec3 position;
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    Box bounds;
    std::uint32_t collisionFirst = 0;
    std::uint32_t collisionCount = 0;
};

class kxWorldObject : public EngineObject<kxWorldObject, kxWorldObjectBase, kxWorldObjectName> {
public:
    // Distance classes of the bounds against the fade: beyond it, inside it, before it.
    enum DistanceClassValue : std::uint32_t {
        BEYOND_FADE = 0,
        IN_FADE = 1,
        BEFORE_FADE = 2
    };

    kxWorldObject();
    ~kxWorldObject() override = default;

    virtual void OnVisTest(kxVisTest& test);
    virtual void OnOcclusionRender(kxOcclusionRender& render);
    virtual void OnOcclusionData(kxOcclusionData& data);
    virtual void OnBoxVisTest(kxBoxVisTest& test);
    virtual void OnHide(const kxHideEntityMessage& message);
    virtual void OnGameReset();
    virtual void GetPosition(Vec3& out) const;
    virtual void GetRotation(Quat& out) const;
    virtual void SetPosition(const Vec3& value);
    virtual void SetRotation(const Quat& value);
    // Once the placement step has set the object up.
    virtual void AfterPlacement() {}
    // Custom-draw objects: given the shader of the part about to be drawn, then before each part.
    virtual void SetupShader(ShaderInstance* shader);
    virtual void BeforeDraw();

    // The class of the bounds against [lo, lo + hi] along the camera's view-distance plane.
    std::uint32_t DistanceClass(const kxCamera& camera, float lo, float hi) const;
    // Every mesh part into the groups of the current visible set, with the class's technique key.
    void QueueParts(std::uint32_t distanceClass);
    // The matrix and its tag (the hash of its 64 bytes).
    void SetWorldMatrix(const Matrix44& matrix);

    Matrix44 worldMatrix = MATRIX44_IDENTITY;
    std::uint32_t matrixTag = 0;
    float alphaNear = 0.0f;
    float alphaRange = 0.0f;
    std::uint8_t ownAlphaSettings = 0;
    std::vector<std::uint32_t> partWords;
    std::uint8_t customDraw = 0;
    std::uint8_t hidden = 0;
};
