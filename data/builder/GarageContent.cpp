#include "data/builder/GarageContent.h"

#include "data/builder/TextureFile.h"
#include "render/BoxModelMaker.h"
#include "render/MeshBuildResult.h"

#include <cmath>
#include <cstdint>

namespace {

constexpr float GARAGE_CONTENT_PI = 3.1415927f;
// The room's half size and height; the floor's top is at y = 0.
constexpr float ROOM_HALF = 110.0f;
constexpr float ROOM_HEIGHT = 60.0f;
constexpr float WALL_HALF_THICKNESS = 1.0f;

// q followed by r, as Hamilton's product r q.
Quat Then(const Quat& q, const Quat& r) {
    return {r.w * q.x + r.x * q.w + r.y * q.z - r.z * q.y, r.w * q.y - r.x * q.z + r.y * q.w + r.z * q.x,
            r.w * q.z + r.x * q.y - r.y * q.x + r.z * q.w, r.w * q.w - r.x * q.x - r.y * q.y - r.z * q.z};
}

Quat AboutAxis(const Vec3& axis, float angle) {
    const float s = std::sin(angle / 2.0f);
    return {axis.x * s, axis.y * s, axis.z * s, std::cos(angle / 2.0f)};
}

// The room's boxes, cameras and lights.
class RoomMaker : public BoxModelMaker {
public:
    RoomMaker() : BoxModelMaker(u"Models\\Garage.KXM") {}

    // A perspective view of a vertical field of view in degrees.
    void Camera(const WString& name, const Vec3& eye, const Vec3& target, float degrees) {
        MeshCamera camera;
        camera.name = name;
        camera.position = eye;
        camera.rotation = RecordRotationLookingAt(eye, target);
        camera.thirdVector = {1.0f, 2000.0f, 0.0f};
        // Records hold the angle of a 4:3 view's width.
        camera.fov = degrees * 1.3333333f;
        result.cameras.push_back(camera);
    }

    // Type 0 omni, 2 directional, 3 spot; white light of the intensity.
    void Light(const WString& name, std::uint32_t type, const Vec3& position, const Vec3& target,
               float intensity, float range) {
        MeshLight light;
        light.name = name;
        light.type = type;
        light.position = position;
        // A light shines the way a camera of the same rotation looks.
        light.rotation = RecordRotationLookingAt(position, target);
        light.firstColour = {intensity, intensity, intensity * 0.95f, 1.0f};
        light.secondColour = {0.0f, 0.0f, 0.0f, 0.0f};
        light.further[0] = 30.0f;
        light.further[1] = 45.0f;
        light.further[2] = 1.0f;
        light.further[3] = range;
        result.lights.push_back(light);
    }
};

} // namespace

Quat RecordRotationLookingAt(const Vec3& eye, const Vec3& target) {
    Vec3 d = Vec3Sub(target, eye);
    Vec3Normalize(d);
    // The view turns -z into d: down by the pitch about x, then about y by the heading.
    const float pitch = std::asin(std::fmax(-1.0f, std::fmin(1.0f, -d.y)));
    const float heading = std::atan2(-d.x, -d.z);
    const Quat turnsForward =
        Then(AboutAxis({1.0f, 0.0f, 0.0f}, -pitch), AboutAxis({0.0f, 1.0f, 0.0f}, heading));
    // The camera's own rotation is the inverse of that turn.
    const Quat camera = QuatConjugate(turnsForward);
    Quat quarterTurns{0.0f, 0.0f, 0.0f, 1.0f};
    Quat::Roll(quarterTurns, GARAGE_CONTENT_PI / 2.0f);
    Quat::Pitch(quarterTurns, -GARAGE_CONTENT_PI / 2.0f);
    Quat::Yaw(quarterTurns, GARAGE_CONTENT_PI / 2.0f);
    return QuatMultiply(QuatConjugate(quarterTurns), QuatConjugate(camera));
}

MeshCamera ProjectorRecord(const WString& name, const Vec3& eye, const Vec3& target, float width,
                           float nearPlane, float farPlane) {
    MeshCamera record;
    record.name = name;
    record.flag = true;
    record.position = eye;
    record.rotation = RecordRotationLookingAt(eye, target);
    record.thirdVector = {nearPlane, farPlane, 0.0f};
    record.fov = width;
    return record;
}

bool WriteGarageContent() {
    RoomMaker room;
    const std::uint32_t floor = room.ColourMaterial(u"kxGarageFloor.KXS", 0.32f, 0.32f, 0.34f);
    const std::uint32_t walls = room.ColourMaterial(u"kxGarage.KXS", 0.55f, 0.57f, 0.62f);
    const std::uint32_t back = room.ColourMaterial(u"kxGarage.KXS", 0.2f, 0.28f, 0.45f);
    // A thin floor: the bottom of the garage's bounds is the mirror plane.
    room.Box(u"Floor", floor, {0.0f, -0.01f, 0.0f}, {ROOM_HALF, 0.01f, ROOM_HALF});
    const float wallY = ROOM_HEIGHT / 2.0f;
    room.Box(u"WallBack", back, {0.0f, wallY, -ROOM_HALF}, {ROOM_HALF, wallY, WALL_HALF_THICKNESS});
    room.Box(u"WallFront", walls, {0.0f, wallY, ROOM_HALF}, {ROOM_HALF, wallY, WALL_HALF_THICKNESS});
    room.Box(u"WallLeft", walls, {-ROOM_HALF, wallY, 0.0f}, {WALL_HALF_THICKNESS, wallY, ROOM_HALF});
    room.Box(u"WallRight", walls, {ROOM_HALF, wallY, 0.0f}, {WALL_HALF_THICKNESS, wallY, ROOM_HALF});

    // "Turn" swings from the front to the front quarter; "Side" slides along the car's flank.
    const Vec3 car{0.0f, 6.0f, 0.0f};
    room.Camera(u"Turn0", {0.0f, 26.0f, 78.0f}, car, 38.0f);
    room.Camera(u"Turn1", {-55.0f, 22.0f, 55.0f}, car, 38.0f);
    room.Camera(u"Side0", {-70.0f, 14.0f, 20.0f}, car, 34.0f);
    room.Camera(u"Side1", {-70.0f, 14.0f, -20.0f}, car, 34.0f);

    room.Light(u"KeyLight", 2, {0.0f, 60.0f, 60.0f}, {0.0f, 0.0f, 0.0f}, 0.75f, 1000.0f);
    room.Light(u"CeilingLamp", 0, {0.0f, 55.0f, 10.0f}, {0.0f, 0.0f, 10.0f}, 0.5f, 200.0f);
    room.Light(u"Spot", 3, {40.0f, 50.0f, 50.0f}, car, 0.4f, 250.0f);
    if (!room.result.Save()) {
        return false;
    }
    // The reflection lookup: a soft grey sheen, lighter towards the top.
    return WriteTexture(u"Textures\\Garage_Reflection.KXT", 16, 16, [](int, int y) {
        const auto level = static_cast<std::uint32_t>(160 - y * 6);
        return 0xFF000000u | (level << 16) | (level << 8) | level;
    });
}
