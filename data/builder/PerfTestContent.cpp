/*
 * Builds a small street scene out of coloured boxes and saves it as two models that share one set
 * of coordinates: the first holds the ground, houses, camera and lights, the second the kerbs,
 * lamp posts and cars. Each has its own SceneMaker, which gathers materials and boxes in its
 * result; the camera and lights are appended to that result directly. Rotations are worked out in
 * the engine's axes and pass through RecordRotation before they are stored.
 */
#include "data/builder/PerfTestContent.h"

#include "core/Math.h"
#include "lighting/lights/ModelLight.h"
#include "render/BoxModelMaker.h"
#include "render/MeshBuildResult.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr float PI = 3.14159265f;

// Boxes named "BoxAA", "BoxBA", ... in the order made; one "kxWorldModel.KXS" material per colour.
class SceneMaker : public BoxModelMaker {
public:
    using BoxModelMaker::BoxModelMaker;

    std::uint32_t Colour(float r, float g, float b) { return ColourMaterial(u"kxWorldModel.KXS", r, g, b); }

    // The first letter runs fastest: number 0 is AA, 25 is ZA, 26 is AB, and 676 would be AA
    // again. This Box hides the base's four-argument one, hence the qualified call.
    void Box(std::uint32_t material, const Vec3& centre, const Vec3& half) {
        const auto number = static_cast<std::uint32_t>(result.parts.size());
        const WString name = u"Box" + WString(1, static_cast<char16_t>(u'A' + number % 26)) +
                             WString(1, static_cast<char16_t>(u'A' + number / 26 % 26));
        BoxModelMaker::Box(name, material, centre, half);
    }
};

// The record rotation whose turn into the engine's axes is `engine`.
Quat RecordRotation(const Quat& engine) {
    // Turning the identity yields the axis change alone. Since engine = turn * record, the record
    // is the turn's inverse times engine; the conjugate is that inverse only for a unit
    // quaternion.
    const Quat turn = ModelRecordAxes({0.0f, 0.0f, 0.0f, 1.0f});
    return QuatMultiply(QuatConjugate(turn), engine);
}

// A turn by the yaw about +Y, then the pitch about the turned X (negative points down); unturned
// both views and lights point along -Z.
Quat Turn(float yawDegrees, float pitchDegrees) {
    const Quat yaw = Quat::FromAxisAngle({0.0f, 1.0f, 0.0f}, yawDegrees * PI / 180.0f);
    const Quat pitch = Quat::FromAxisAngle({1.0f, 0.0f, 0.0f}, pitchDegrees * PI / 180.0f);
    return QuatMultiply(yaw, pitch);
}

// A camera's rotation turns the world into its view: the inverse of the view's turn.
Quat CameraHeading(float yawDegrees, float pitchDegrees) {
    return QuatConjugate(Turn(yawDegrees, pitchDegrees));
}

// Converts the rotation to record axes itself, so callers pass Turn's result as it is. The 256
// sizes are set only with a shadow.
MeshLight Light(const WString& name, std::uint32_t type, const Vec3& position, const Quat& engineRotation,
                const Vec4& colour, float inner, float outer, float range, bool shadow) {
    MeshLight light;
    light.name = name;
    light.type = type;
    light.position = position;
    light.rotation = RecordRotation(engineRotation);
    light.firstColour = colour;
    light.secondColour = colour;
    light.further[0] = inner;
    light.further[1] = outer;
    light.further[2] = 0.5f;
    light.further[3] = range;
    light.flag = shadow;
    light.extra[0] = shadow ? 256u : 0u;
    light.extra[1] = shadow ? 256u : 0u;
    return light;
}

MeshBuildResult StreetBlock() {
    SceneMaker maker(u"Models\\PerfTest.KXM");
    const std::uint32_t ground = maker.Colour(0.35f, 0.5f, 0.3f);
    const std::uint32_t street = maker.Colour(0.3f, 0.3f, 0.33f);
    const std::uint32_t walls[4] = {maker.Colour(0.75f, 0.45f, 0.35f), maker.Colour(0.85f, 0.8f, 0.6f),
                                    maker.Colour(0.55f, 0.6f, 0.7f), maker.Colour(0.7f, 0.7f, 0.7f)};
    maker.Box(ground, {0.0f, -0.5f, 0.0f}, {90.0f, 0.5f, 90.0f});
    // The road slabs rest on the ground's top at y 0 and rise 0.04 above it, so the two surfaces
    // do not coincide.
    maker.Box(street, {0.0f, 0.02f, 0.0f}, {6.0f, 0.02f, 90.0f});
    maker.Box(street, {0.0f, 0.02f, -10.0f}, {90.0f, 0.02f, 6.0f});
    // Two rows of houses along the street, of varied heights.
    for (int row = 0; row < 6; ++row) {
        for (int side = -1; side <= 1; side += 2) {
            // The + 11 keeps the dividend positive on side -1. In row 0 that side gives 8 % 9 = 8,
            // a height of 16; the other gives 14 % 9 = 5, a height of 11.5.
            const float height = 4.0f + static_cast<float>((row * 7 + side * 3 + 11) % 9) * 1.5f;
            const float z = 30.0f - static_cast<float>(row) * 16.0f;
            if (z > -18.0f && z < -2.0f) {
                continue; // the cross street
            }
            maker.Box(walls[(row + (side > 0 ? 1 : 0)) % 4],
                      {static_cast<float>(side) * 14.0f, height / 2.0f, z}, {6.0f, height / 2.0f, 6.0f});
        }
    }
    // A block across the far end.
    maker.Box(walls[2], {0.0f, 9.0f, -60.0f}, {24.0f, 9.0f, 6.0f});

    MeshCamera camera;
    camera.name = u"PerfCamera";
    camera.position = {0.0f, 14.0f, 66.0f};
    // A camera stores the inverse turn, unlike the lights below; this one looks along -Z, 14
    // degrees down.
    camera.rotation = RecordRotation(CameraHeading(0.0f, -14.0f));
    camera.fov = 70.0f;
    maker.result.cameras.push_back(camera);

    maker.result.lights.push_back(Light(u"Lamp", 0, {-5.0f, 5.0f, 22.0f}, {0.0f, 0.0f, 0.0f, 1.0f},
                                        {1.0f, 0.8f, 0.5f, 1.0f}, 0.0f, 0.0f, 25.0f, false));
    maker.result.lights.push_back(Light(u"Spot", 3, {4.0f, 14.0f, 6.0f}, Turn(0.0f, -90.0f),
                                        {0.4f, 0.6f, 1.0f, 1.0f}, 30.0f, 45.0f, 40.0f, true));
    maker.result.lights.push_back(Light(u"Sun", 2, {30.0f, 60.0f, 40.0f}, Turn(35.0f, -50.0f),
                                        {0.6f, 0.6f, 0.55f, 1.0f}, 0.0f, 0.0f, 200.0f, false));
    return maker.result;
}

MeshBuildResult StreetObjects() {
    SceneMaker maker(u"Models\\PerfTest2.KXM");
    const std::uint32_t kerb = maker.Colour(0.6f, 0.6f, 0.6f);
    const std::uint32_t post = maker.Colour(0.2f, 0.2f, 0.22f);
    const std::uint32_t cars[3] = {maker.Colour(0.8f, 0.1f, 0.1f), maker.Colour(0.95f, 0.8f, 0.1f),
                                   maker.Colour(0.1f, 0.3f, 0.8f)};
    for (int side = -1; side <= 1; side += 2) {
        const float x = static_cast<float>(side) * 6.5f;
        maker.Box(kerb, {x, 0.15f, 38.0f}, {0.5f, 0.15f, 34.0f});
        for (int lamp = 0; lamp < 5; ++lamp) {
            const float z = 46.0f - static_cast<float>(lamp) * 14.0f;
            maker.Box(post, {x, 3.0f, z}, {0.2f, 3.0f, 0.2f});
            // The arm is shifted 1 towards the road: on side 1 it spans x 4.3 to 6.7, covering the
            // post's top and reaching 1.7 over the street's edge at 6.
            maker.Box(post, {x - static_cast<float>(side) * 1.0f, 6.0f, z}, {1.2f, 0.15f, 0.3f});
        }
    }
    for (int car = 0; car < 4; ++car) {
        const float x = car % 2 == 0 ? -3.5f : 3.0f;
        const float z = 40.0f - static_cast<float>(car) * 11.0f;
        maker.Box(cars[car % 3], {x, 0.9f, z}, {1.0f, 0.6f, 2.2f});
        // The cabin starts at y 1.4, inside the body that ends at 1.5, so no gap shows.
        maker.Box(cars[car % 3], {x, 1.8f, z + 0.3f}, {0.9f, 0.4f, 1.2f});
    }
    return maker.result;
}

} // namespace

bool WritePerfTestScene() {
    // When the first model cannot be saved, the second is not even built.
    return StreetBlock().Save() && StreetObjects().Save();
}
