// The cost of the weapons' projectiles on the demo world ("Maps\Demo.KXW" of the build's data folder,
// a local game on the Direct3D 9 stand-in's null device): 64 carriers hovering in a grid over the
// crossing, each with a chain gun and a rocket pod on turrets read from node texts, firing ahead and
// slightly down for 600 frames of 1/60 s, stepped in the game frame's order (kxUpdate, the collision pass and
// the physics step, kxFinalUpdate). In the same run, each frame, as many bare RayGeom::Collide calls against
// the world as bullets were updated, over the same stretches. The last line: ms per frame, projectiles
// in flight (mean), us per bullet update and per bare ray, their ratio, and the projectiles constructed
// after the first second (the pools should make that 0). Then a fight: 16 AI airplanes and 16 AI
// choppers of the demo types over the demo world, each hunting the other 31 with its guns and rockets,
// for as many frames; then the view-ray casts their selections made, cast again alone. Its last line (the
// program's last): ms per frame, projectiles in flight (mean), us per AI update, casts per frame, us per
// bare cast, and the AIs' time over their bare casts' time. Not run by CTest.
// Usage: vehicle_bench [frames]

#include "bench/BenchDevice.h"
#include "bench/BenchGame.h"
#include "core/ResourceFactory.h"
#include "core/UpdatePayload.h"
#include "core/game/GameServices.h"
#include "core/objects/EngineObject.h"
#include "core/objects/PayloadAs.h"
#include "core/objects/Payloads.h"
#include "core/objects/Scene.h"
#include "game/GameMLP.h"
#include "game/GameSubsystem.h"
#include "lighting/LightingSubsystem.h"
#include "lighting/effects/SpeedTrail.h"
#include "render/MeshBuildResult.h"
#include "render/Model.h"
#include "render/TextureDecoders.h"
#include "render/tests/DemoContent.h"
#include "vehicles/Airplane.h"
#include "vehicles/Chopper.h"
#include "vehicles/ChopperHud.h"
#include "vehicles/VehiclesSubsystem.h"
#include "vehicles/ai/VehicleAI.h"
#include "vehicles/definitions/ChopperDefinition.h"
#include "vehicles/definitions/VehicleDefinition.h"
#include "vehicles/weapons/Bullet.h"
#include "vehicles/weapons/Rocket.h"
#include "vehicles/weapons/TurretConfig.h"
#include "world/ViewRay.h"
#include "world/WorldMessages.h"
#include "world/WorldSubsystem.h"
#include "world/physics/PhysicsGeom.h"
#include "world/physics/PhysicsSpace.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int CARRIERS = 64;
constexpr float FRAME = 1.0f / 60.0f;
constexpr int FIRST_SECOND = 60;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

const RegistryName kxBenchCarrierName("kxBenchCarrier");

// A carrier that stands where it is put and tells its turrets so.
class BenchCarrier : public EngineObject<BenchCarrier, MessageHandler, kxBenchCarrierName> {
public:
    explicit BenchCarrier(const Vec3& at) : position(at) {
        HandlerTable<BenchCarrier>::Get().FillOnce([](HandlerTable<BenchCarrier>& table) {
            table.Add(kxOrientationName.id,
                      [](BenchCarrier& self, void* p, std::uint32_t size, std::uint32_t) {
                          if (auto* frame = PayloadAs<kxOrientation>(p, size)) {
                              frame->position = self.position;
                          }
                      });
        });
    }
    Vec3 position;
    std::unique_ptr<Model> model;
    std::vector<MessageHandler*> turrets;
};

std::unique_ptr<Model> ArmedModel() {
    MeshBuildResult built(u"BenchCarrier.KXM");
    const struct {
        const char16_t* name;
        const char16_t* text;
    } nodes[] = {
        {u"Gun", u"ENTITY kxTurret\nWEAPONID 1\nWEAPON kxChaingun\nLIMITX 180\nLIMITY 80"},
        {u"Pod", u"ENTITY kxTurret\nWEAPONID 2\nWEAPON kxRocket\nLIMITX 180\nLIMITY 80"},
    };
    for (const auto& node : nodes) {
        MeshNode made;
        made.name = node.name;
        made.secondName = node.text;
        built.nodes.push_back(made);
    }
    return std::make_unique<Model>(built, WString());
}

void ToTurrets(BenchCarrier& carrier, NameId message, void* payload, std::uint32_t size) {
    for (MessageHandler* turret : carrier.turrets) {
        turret->HandleMessage(message, payload, size, 0);
    }
}

// One frame in the game frame's order: kxUpdate through `update` to each entity that handles it, the
// collision pass and the physics step, kxFinalUpdate.
void StepFrame(GameMLP& game, std::vector<std::uint32_t>& ids,
               const std::function<void(MessageHandler&, kxUpdatePayload&)>& update) {
    Scene& scene = *game.scene;
    kxUpdatePayload payload{FRAME};
    ids.clear();
    for (const auto& [id, object] : scene.idMap) {
        if (object != nullptr && id >= game.firstEntityId && object->HasHandler(kxUpdateName.id)) {
            ids.push_back(id);
        }
    }
    ++scene.depth;
    for (std::uint32_t id : ids) {
        if (MessageHandler* object = scene.Find(id)) {
            update(*object, payload);
        }
    }
    --scene.depth;
    scene.FlushDestroyed();
    game.physicsSpace->CollideAll();
    game.physicsSpace->Step(FRAME);
    ids.clear();
    for (const auto& [id, object] : scene.idMap) {
        if (object != nullptr && id >= game.firstEntityId && object->HasHandler(kxFinalUpdateName.id)) {
            ids.push_back(id);
        }
    }
    for (std::uint32_t id : ids) {
        if (MessageHandler* object = scene.Find(id)) {
            object->HandleMessage(kxFinalUpdateName.id, &payload, sizeof payload, 0);
        }
    }
}

struct Figures {
    double frameMs = 0.0;
    double inFlight = 0.0;
    double bulletUs = 0.0;
    double rayUs = 0.0;
    std::uint64_t constructedLate = 0;
    std::uint64_t bulletUpdates = 0;
};

Figures Run(GameMLP& game, int frames) {
    Figures figures;
    Scene& scene = *game.scene;
    PhysicsSpace& space = *game.physicsSpace;
    std::vector<BenchCarrier*> carriers;
    for (int i = 0; i < CARRIERS; ++i) {
        // The turrets take their mounts from the model while the carrier stands at the origin, as a car's
        // do while it is built; then it goes to its place.
        auto* carrier = new BenchCarrier({});
        scene.Add(carrier);
        carrier->model = ArmedModel();
        ReadTurretConfig(game, *carrier->model, carrier->turrets, *carrier, u"");
        LinkTurrets(game, carrier->turrets, *carrier);
        carrier->position = {(i % 8) * 40.0f - 140.0f, 30.0f, (i / 8) * 40.0f - 140.0f};
        carriers.push_back(carrier);
    }
    // The weapons fire along -Z of their turret: ahead (-z) and a little down, so that the bullets fly a
    // few frames and meet the ground or a house inside the world (at 30 units up, some 650 ahead).
    kxTurretAim aim;
    aim.direction = {0.0f, 0.045f, 1.0f};
    Vec3Normalize(aim.direction);
    for (BenchCarrier* carrier : carriers) {
        ToTurrets(*carrier, kxTurretAimName.id, &aim, sizeof aim);
    }

    RayGeom bare(1.0f);
    bare.SetCategoryBits(128);
    bare.SetCollideBits(5);
    bare.flags |= GeomActive;
    bare.Disable();
    bare.AddToSpace(&space);

    std::uint64_t constructedAtOneSecond = 0;
    double bulletSeconds = 0.0;
    double raySeconds = 0.0;
    double frameSeconds = 0.0;
    double inFlight = 0.0;
    struct Stretch {
        Vec3 start;
        Vec3 direction;
        float length;
    };
    std::vector<Stretch> stretches;
    std::vector<std::uint32_t> ids;
    for (int frame = 0; frame < frames; ++frame) {
        if (frame == FIRST_SECOND) {
            constructedAtOneSecond = kxNewBullet::Constructed() + kxNewRocket::Constructed();
        }
        const Clock::time_point start = Clock::now();
        for (BenchCarrier* carrier : carriers) {
            for (std::uint32_t channel : {1u, 2u}) {
                kxTurretFire fire;
                fire.channel = channel;
                ToTurrets(*carrier, kxTurretFireName.id, &fire, sizeof fire);
            }
        }
        stretches.clear();
        StepFrame(game, ids, [&](MessageHandler& object, kxUpdatePayload& update) {
            if (object.IsA(kxNewBulletName.id)) {
                auto& bullet = static_cast<kxNewBullet&>(object);
                Stretch stretch;
                bullet.ray.Get(stretch.start, stretch.direction);
                stretch.length = bullet.speed * FRAME * 5.75f;
                stretches.push_back(stretch);
                const Clock::time_point before = Clock::now();
                object.HandleMessage(kxUpdateName.id, &update, sizeof update, 0);
                bulletSeconds += Seconds(Clock::now() - before);
            } else {
                object.HandleMessage(kxUpdateName.id, &update, sizeof update, 0);
            }
        });
        frameSeconds += Seconds(Clock::now() - start);

        const Clock::time_point raysStart = Clock::now();
        for (const Stretch& stretch : stretches) {
            bare.Set(stretch.start, stretch.direction);
            bare.SetLength(stretch.length);
            bare.Collide();
        }
        raySeconds += Seconds(Clock::now() - raysStart);
        figures.bulletUpdates += stretches.size();

        int flying = 0;
        for (const auto& [id, object] : scene.idMap) {
            flying += object->IsA(kxNewBulletName.id) || object->IsA(kxNewRocketName.id) ? 1 : 0;
        }
        inFlight += flying;
    }
    bare.RemoveFromSpace(&space);
    figures.frameMs = frameSeconds * 1000.0 / frames;
    figures.inFlight = inFlight / frames;
    const double updates = static_cast<double>(std::max<std::uint64_t>(figures.bulletUpdates, 1));
    figures.bulletUs = bulletSeconds * 1e6 / updates;
    figures.rayUs = raySeconds * 1e6 / updates;
    figures.constructedLate =
        kxNewBullet::Constructed() + kxNewRocket::Constructed() - constructedAtOneSecond;
    return figures;
}

struct FightFigures {
    double frameMs = 0.0;
    double inFlight = 0.0;
    double aiUs = 0.0;
    double castsPerFrame = 0.0;
    double castUs = 0.0;
    double ratio = 0.0;
};

constexpr int FIGHTERS = 16;

FightFigures Fight(GameMLP& game, int frames) {
    FightFigures figures;
    Scene& scene = *game.scene;
    std::vector<std::uint32_t> vehicles;
    std::vector<kxChopper*> choppers;
    for (int i = 0; i < FIGHTERS; ++i) {
        const float angle = 6.2831853f * static_cast<float>(i) / FIGHTERS;
        VehicleSpawnData plane;
        plane.type = u"Demo";
        plane.hp = plane.maxHp = 1e9f;
        plane.position = {std::cos(angle) * 900.0f, 500.0f + 10.0f * i, std::sin(angle) * 900.0f};
        auto* airplane = new kxAirplane(&game, plane);
        scene.Add(airplane);
        airplane->controls.throttle = 0.5f;
        vehicles.push_back(airplane->id);
        ChopperSpawnData heli;
        heli.type = u"Demo";
        heli.position = {std::cos(angle) * 400.0f, 150.0f + 5.0f * i, std::sin(angle) * 400.0f};
        auto* chopper = new kxChopper(&game, heli);
        scene.Add(chopper);
        chopper->health = 1e9f;
        choppers.push_back(chopper);
        vehicles.push_back(chopper->id);
    }
    std::vector<MessageHandler*> ais;
    for (std::size_t i = 0; i < vehicles.size(); ++i) {
        std::vector<std::uint32_t> others;
        for (std::uint32_t other : vehicles) {
            if (other != vehicles[i]) {
                others.push_back(other);
            }
        }
        MessageHandler* ai = nullptr;
        if (i % 2 == 0) {
            ai = new kxAI(&game, vehicles[i], others);
        } else {
            auto* chopper = choppers[i / 2];
            ai = new kxChopperAI(&game, chopper, others, ChopperAISettings{});
        }
        scene.Add(ai);
        if (i % 2 == 1) {
            choppers[i / 2]->aiId = ai->id;
        }
        ais.push_back(ai);
    }

    std::vector<SightCast> casts;
    std::vector<SightCast> allCasts;
    AISightCasts = &casts;
    double frameSeconds = 0.0;
    double aiSeconds = 0.0;
    double inFlight = 0.0;
    std::uint64_t aiUpdates = 0;
    std::vector<std::uint32_t> ids;
    for (int frame = 0; frame < frames; ++frame) {
        const Clock::time_point start = Clock::now();
        StepFrame(game, ids, [&](MessageHandler& object, kxUpdatePayload& update) {
            if (object.IsA(kxAIName.id) || object.IsA(kxChopperAIName.id)) {
                const Clock::time_point before = Clock::now();
                object.HandleMessage(kxUpdateName.id, &update, sizeof update, 0);
                aiSeconds += Seconds(Clock::now() - before);
                ++aiUpdates;
            } else {
                object.HandleMessage(kxUpdateName.id, &update, sizeof update, 0);
            }
        });
        frameSeconds += Seconds(Clock::now() - start);
        int flying = 0;
        for (const auto& [id, object] : scene.idMap) {
            flying += object->IsA(kxNewBulletName.id) || object->IsA(kxNewRocketName.id) ? 1 : 0;
        }
        inFlight += flying;
        allCasts.insert(allCasts.end(), casts.begin(), casts.end());
        casts.clear();
    }
    AISightCasts = nullptr;

    // The same casts alone, on the vehicles where the fight left them.
    kxViewRay& ray = game.ViewRay();
    const Clock::time_point castStart = Clock::now();
    for (const SightCast& cast : allCasts) {
        ray.Set(cast.origin, cast.direction);
        ray.targetGeom = cast.target;
        ray.Cast(cast.length);
    }
    ray.targetGeom = nullptr;
    const double castSeconds = Seconds(Clock::now() - castStart);

    figures.frameMs = frameSeconds * 1000.0 / frames;
    figures.inFlight = inFlight / frames;
    figures.aiUs = aiSeconds * 1e6 / static_cast<double>(std::max<std::uint64_t>(aiUpdates, 1));
    figures.castsPerFrame = static_cast<double>(allCasts.size()) / frames;
    figures.castUs = castSeconds * 1e6 / static_cast<double>(std::max<std::size_t>(allCasts.size(), 1));
    figures.ratio = castSeconds > 0.0 ? aiSeconds / castSeconds : 0.0;
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 600;
    if (frames <= FIRST_SECOND) {
        std::fprintf(stderr, "usage: vehicle_bench [frames above %d]\n", FIRST_SECOND);
        return 2;
    }
    DemoContent content;
    KxtTextureDecoder kxtDecoder;
    ImageTextureDecoder imageDecoder;
    TextureFactory().decoders = {&kxtDecoder, &imageDecoder};
    TextureFactory().folders = {u"Textures"};
    ModelFactory().folders = {u"Models"};
    RegisterWorldSubsystem();
    RegisterLightingSubsystem();
    RegisterGameSubsystem();
    RegisterVehiclesSubsystem();

    Figures figures;
    FightFigures fight;
    {
        BenchDevice device(320, 240, BenchDevice::Backend::NULL_DEVICE);
        if (!device.Ready()) {
            std::fprintf(stderr, "vehicle_bench: no null device\n");
            return 1;
        }
        GameMLP* game = StartBenchGame(u"Maps\\Demo.KXW");
        if (game == nullptr) {
            std::fprintf(stderr, "vehicle_bench: Maps\\Demo.KXW did not load from %s\n", KX_DATA_DIR);
            return 1;
        }
        figures = Run(*game, frames);
        GetGameFlow()->DeleteCurrentGame();
        kxSpeedTrail::DestroyPool();
        game = StartBenchGame(u"Maps\\Demo.KXW");
        if (game == nullptr) {
            std::fprintf(stderr, "vehicle_bench: Maps\\Demo.KXW did not load again\n");
            return 1;
        }
        fight = Fight(*game, frames);
        GetGameFlow()->DeleteCurrentGame();
        // The program's release steps: the types and the chopper HUD's shared pieces.
        ReleaseVehicleDefinitions();
        ReleaseChopperDefinitions();
        ReleaseChopperHudShared();
        kxSpeedTrail::DestroyPool();
    }
    TextureFactory().decoders.clear();
    std::printf("%d carriers, each a chain gun and a rocket pod, %d frames of 1/60 s: %llu bullet updates\n",
                CARRIERS, frames, static_cast<unsigned long long>(figures.bulletUpdates));
    std::printf("frame_ms=%.3f in_flight=%.1f bullet_us=%.3f ray_us=%.3f ratio=%.2f constructed_late=%llu\n",
                figures.frameMs, figures.inFlight, figures.bulletUs, figures.rayUs,
                figures.rayUs > 0.0 ? figures.bulletUs / figures.rayUs : 0.0,
                static_cast<unsigned long long>(figures.constructedLate));
    std::printf("fight: %d AI airplanes and %d AI choppers, %d frames of 1/60 s\n", FIGHTERS, FIGHTERS,
                frames);
    std::printf(
        "fight_frame_ms=%.3f in_flight=%.1f ai_us=%.3f casts_per_frame=%.1f cast_us=%.3f ratio=%.2f\n",
        fight.frameMs, fight.inFlight, fight.aiUs, fight.castsPerFrame, fight.castUs, fight.ratio);
    return 0;
}
