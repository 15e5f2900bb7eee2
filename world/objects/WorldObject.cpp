/*
 * Routes messages to a world object's virtual operations and decides, per camera, whether the
 * object is drawn and with which technique. A visibility test runs through the hidden flag, the
 * distance class and the box test to QueueParts, which writes into CurrentVisibleSet, so that set
 * has to be in place before the test arrives. Position, rotation, bounds and world matrix are
 * separate state: setting one here leaves the others as they were.
 */
#include "world/objects/WorldObject.h"

#include "core/NameId.h"
#include "core/objects/PayloadAs.h"
#include "render/Camera.h"
#include "render/shaders/ShaderInstance.h"
#include "world/VisibleSet.h"
#include "world/WorldMessages.h"
#include "world/render/WorldRender.h"
#include "world/visibility/VisTest.h"

#include <atomic>
#include <cmath>

const RegistryName kxWorldObjectBaseName("kxWorldObjectBase");
const RegistryName kxWorldObjectName("kxWorldObject");
const RegistryName kxOcclusionRenderName("kxOcclusionRender");
const RegistryName kxBoxVisTestName("kxBoxVisTest");

kxOcclusionData::kxOcclusionData() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxOcclusionDataName);
}

kxOcclusionRender::kxOcclusionRender() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxOcclusionRenderName);
}

kxBoxVisTest::kxBoxVisTest() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxBoxVisTestName);
}

namespace {

// Half the box's extent along the plane normal; the absolute components pick the farthest corner
// without testing all eight.
float Reach(const FrustumPlane& plane, const Vec3& halfExtents) {
    return plane.absNormal.x * halfExtents.x + plane.absNormal.y * halfExtents.y +
           plane.absNormal.z * halfExtents.z;
}

float Distance(const FrustumPlane& plane, const Vec3& point) {
    return plane.normal.x * point.x + plane.normal.y * point.y + plane.normal.z * point.z - plane.d;
}

} // namespace

kxWorldObject::kxWorldObject() {
    using Table = HandlerTable<kxWorldObject>;
    // The handlers capture nothing and call virtual operations on self, so one table serves every
    // instance and a subclass override is reached without an entry of its own. A payload that
    // PayloadAs turns down drops the message silently.
    Table::Get().FillOnce([](Table& table) {
        table.Add(kxVisTestName.id, [](kxWorldObject& self, void* p, std::uint32_t size, std::uint32_t) {
            if (auto* test = PayloadAs<kxVisTest>(p, size)) {
                self.OnVisTest(*test);
            }
        });
        table.Add(kxOcclusionRenderName.id,
                  [](kxWorldObject& self, void* p, std::uint32_t size, std::uint32_t) {
                      if (auto* render = PayloadAs<kxOcclusionRender>(p, size)) {
                          self.OnOcclusionRender(*render);
                      }
                  });
        table.Add(kxOcclusionDataName.id,
                  [](kxWorldObject& self, void* p, std::uint32_t size, std::uint32_t) {
                      if (auto* data = PayloadAs<kxOcclusionData>(p, size)) {
                          self.OnOcclusionData(*data);
                      }
                  });
        table.Add(kxBoxVisTestName.id, [](kxWorldObject& self, void* p, std::uint32_t size, std::uint32_t) {
            if (auto* test = PayloadAs<kxBoxVisTest>(p, size)) {
                self.OnBoxVisTest(*test);
            }
        });
        table.Add(kxHideEntityMessageName.id,
                  [](kxWorldObject& self, void* p, std::uint32_t size, std::uint32_t) {
                      if (auto* message = PayloadAs<kxHideEntityMessage>(p, size)) {
                          self.OnHide(*message);
                      }
                  });
        table.Add(kxGameResetName.id,
                  [](kxWorldObject& self, void*, std::uint32_t, std::uint32_t) { self.OnGameReset(); });
    });
}

// Compares the near and far ends of the box, d - e and d + e, with the fade; hi is the length of
// the fade, not its end. With lo 100 and hi 50, a box at d 130 and e 10 spans 120 to 140 and is in
// the fade; at d 160 it starts at 150, which already counts as beyond.
std::uint32_t kxWorldObject::DistanceClass(const kxCamera& camera, float lo, float hi) const {
    const FrustumPlane& plane = camera.ViewPlane;
    const float d = Distance(plane, bounds.centre);
    const float e = Reach(plane, bounds.halfExtents);
    if (d - e >= lo + hi) {
        return BEYOND_FADE;
    }
    if (d + e < lo) {
        return BEFORE_FADE;
    }
    return IN_FADE;
}

void kxWorldObject::OnVisTest(kxVisTest& test) {
    if (hidden != 0 || test.camera == nullptr) {
        test.visible = 0;
        return;
    }
    const kxCamera& camera = *test.camera;
    // While both settings are 0, a box lying wholly on the plane's positive side counts as beyond
    // the fade and is not queued.
    const float lo = alphaNear * camera.ViewDistanceScale;
    const float hi = alphaRange * camera.ViewDistanceScale;
    const std::uint32_t distanceClass = DistanceClass(camera, lo, hi);
    if (distanceClass == BEYOND_FADE || !camera.BoxVisible(bounds)) {
        test.visible = 0;
        return;
    }
    QueueParts(distanceClass);
    test.visible = 1;
    test.render = 0;
}

void kxWorldObject::QueueParts(std::uint32_t distanceClass) {
    kxVisibleSet* set = CurrentVisibleSet;
    if (set == nullptr || mesh == nullptr) {
        return;
    }
    for (WorldMeshPart& part : mesh->parts) {
        if (part.material >= set->groups.count) {
            continue; // no material, or one the groups do not have
        }
        VisGroup& group = set->groups.data[part.material];
        ShaderInstance* shader = group.shader;
        std::uint32_t key = shader != nullptr ? shader->GetStyleHash() : 0;
        if (distanceClass == IN_FADE && shader != nullptr) {
            const std::uint32_t wanted =
                kxWorldRender::AlphaFadeTechnique != 0 ? kxWorldRender::AlphaFadeTechnique : key;
            bool present = false;
            // A recorded index of -1 means the technique is known to be absent; only a technique
            // without a record needs the search.
            if (shader->styleRecords != nullptr && shader->styleRecords->count(wanted) != 0) {
                present = shader->styleRecords->at(wanted) != -1;
            } else {
                present = shader->FindStyleIndex(wanted) >= 0;
            }
            if (present) {
                key = kxWorldRender::AlphaFadeTechnique;
            }
        }
        // Keyed by the part's address, so objects sharing a mesh collect under one part. The entry
        // holds a bare pointer to this object, which must stay alive while the set is used.
        group.parts[&part].entries.push_back({this, key});
        ++set->instanceTotal;
    }
}

void kxWorldObject::SetWorldMatrix(const Matrix44& matrix) {
    worldMatrix = matrix;
    // The tag has to follow each change, so write the matrix through here and not directly.
    matrixTag = HashBytes(0, &worldMatrix, sizeof worldMatrix);
}

void kxWorldObject::OnOcclusionRender(kxOcclusionRender&) {}

void kxWorldObject::OnOcclusionData(kxOcclusionData& data) {
    data.box = mesh != nullptr ? mesh->box : Box{};
    // Built from the pose, not from worldMatrix; the translation goes in row 3.
    data.transform = QuatToMatrix44(rotation);
    data.transform.At(3, 0) = position.x;
    data.transform.At(3, 1) = position.y;
    data.transform.At(3, 2) = position.z;
    data.transform.At(3, 3) = 1.0f;
    data.weight = 1.0f;
}

void kxWorldObject::OnBoxVisTest(kxBoxVisTest&) {}

void kxWorldObject::OnHide(const kxHideEntityMessage& message) {
    hidden = message.hide;
}

void kxWorldObject::OnGameReset() {
    hidden = 0;
}

void kxWorldObject::GetPosition(Vec3& out) const {
    out = position;
}

void kxWorldObject::GetRotation(Quat& out) const {
    out = rotation;
}

void kxWorldObject::SetPosition(const Vec3& value) {
    position = value;
}

void kxWorldObject::SetRotation(const Quat& value) {
    rotation = value;
}

void kxWorldObject::SetupShader(ShaderInstance*) {}

void kxWorldObject::BeforeDraw() {}
