/*
 * Provides entities that do little more than record what commands send them and report damage back
 * to their listeners. MakeCar puts a car and its driver into a scene and ties them by id; a
 * spawner's id then stands for a group of such cars. Objects refer to each other by scene id and
 * look the id up at each use, so a destroyed partner is simply not found. Tests read and set the
 * public fields directly.
 */
#pragma once
// Test support: entities for the entity commands. A car-like entity with a listener list, hit points,
// a placement and a driver; a spawner trigger answering kxGetTriggerTarget with its entities.

#include "core/objects/Payloads.h"
#include "core/objects/Scene.h"
#include "core/triggers/Trigger.h"
#include "triggers/EntityCommands.h"
#include "triggers/EntityEvents.h"
#include "world/WorldCar.h"

#include <cstdint>
#include <vector>

// The names are template arguments by reference. Being inline, each is one object across all
// source files, so the classes built on them are the same types everywhere.
inline const RegistryName fakeCarName("kxTestCar");
inline const RegistryName fakeDriverName("kxTestDriver");
inline const RegistryName fakeSpawnerName("kxTestSpawner");

// Has no behaviour of its own: it gives a car's driverId something in the scene to find, aim or
// destroy.
class FakeDriver : public EngineObject<FakeDriver, MessageHandler, fakeDriverName> {};

// Damage makes it tell its listeners kxEntityDamaged, then kxEntityKilled when its hit points reach 0.
class FakeCar : public WorldCar, public EngineObject<FakeCar, MessageHandler, fakeCarName> {
public:
    FakeCar() {
        // The table belongs to the class and not to the object, so the first car fills it and
        // later cars leave it as it is.
        HandlerTable<FakeCar>::Get().FillOnce([](HandlerTable<FakeCar>& table) {
            table.Add(kxAddEntityListenerName.id,
                      SizedHandler<FakeCar, kxAddEntityListener, &FakeCar::OnAddListener>);
            table.Add(kxDamageMessageName.id, SizedHandler<FakeCar, kxDamageMessage, &FakeCar::OnDamage>);
            table.Add(kxOrientationName.id, SizedHandler<FakeCar, kxOrientation, &FakeCar::OnOrientation>);
            table.Add(kxTargetMessageName.id, SizedHandler<FakeCar, kxTargetMessage, &FakeCar::OnTarget>);
            table.Add(kxRespawnMessageName.id, SizedHandler<FakeCar, kxRespawnMessage, &FakeCar::OnRespawn>);
            table.Add(kxHideEntityMessageName.id,
                      SizedHandler<FakeCar, kxHideEntityMessage, &FakeCar::OnHide>);
        });
    }

    void RequestReset() override {}
    // Looks the driver up anew at each call. The result is null while the car is in no scene.
    MessageHandler* GetOwner() override { return owner != nullptr ? owner->Find(driverId) : nullptr; }
    void SetBoostSound(bool on) override { boosts.push_back(on ? 1 : 0); }
    void SwitchSpecial(std::uint8_t on, std::uint8_t apply) override { specials.push_back({on, apply}); }
    void RemoveSpecial() override { ++specialsRemoved; }
    void SetBoostLevel(float level) override { boostLevel = level; }

    void OnAddListener(kxAddEntityListener& add) { listeners.push_back(add.listener); }
    // Each listener hears of the damage before any hears of the kill. A car with 100 hit points
    // hit for 150 drops to -50 and sends both messages; another hit sends the damage message
    // alone.
    void OnDamage(kxDamageMessage& damage) {
        hits.push_back(damage);
        // Taken before the subtraction, so that a kill is told at the hit that crosses zero and
        // not again for hits on a dead car.
        const bool wasAlive = hitPoints > 0.0f;
        hitPoints -= damage.value;
        // Walks a copy, because a listener may make this car add another listener while it handles
        // the message, which could invalidate the iteration. An id listed twice is told twice.
        for (std::uint32_t listener : std::vector<std::uint32_t>(listeners)) {
            Tell(
                listener,
                [&] {
                    kxEntityDamaged hit;
                    hit.attacker = damage.source;
                    hit.damaged = id;
                    hit.amount = damage.value;
                    return hit;
                }(),
                kxEntityDamagedName.id);
        }
        if (wasAlive && !(hitPoints > 0.0f)) {
            // A fresh copy, so listeners added during the damage messages hear of the kill too.
            for (std::uint32_t listener : std::vector<std::uint32_t>(listeners)) {
                kxEntityKilled kill;
                kill.killer = damage.source;
                kill.killed = id;
                Tell(listener, kill, kxEntityKilledName.id);
            }
        }
    }
    // Answers by writing into the asker's payload; the car itself does not change.
    void OnOrientation(kxOrientation& placement) {
        placement.position = position;
        placement.rotation = rotation;
    }
    void OnTarget(kxTargetMessage& target) {
        target.position = position;
        target.rotation = rotation;
        // The first component is the current value and can be negative after a fatal hit.
        target.value = Vec4{hitPoints, 100.0f, 1.0f, 0.0f};
    }
    void OnRespawn(kxRespawnMessage& respawn) {
        position = respawn.position;
        rotation = respawn.rotation;
        ++respawns;
    }
    void OnHide(kxHideEntityMessage& hide) { hidden.push_back(hide.hide); }

    template <typename Payload>
    void Tell(std::uint32_t listener, Payload payload, NameId messageId) {
        // A listener that has left the scene is skipped silently. The payload is a copy, so what
        // one listener writes into it does not reach the next.
        if (MessageHandler* to = owner != nullptr ? owner->Find(listener) : nullptr) {
            to->HandleMessage(messageId, &payload, sizeof payload, 0);
        }
    }

    // Duplicates are kept on purpose of the count: tests compare this list to see how often an
    // event registered.
    std::vector<std::uint32_t> listeners;
    std::vector<kxDamageMessage> hits;
    float hitPoints = 100.0f;
    Vec3 position;
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    int respawns = 0;
    std::vector<std::uint8_t> hidden;
    // Stays 0 until MakeCar sets it; tests also set it to 0 for a car without a driver.
    std::uint32_t driverId = 0;
    std::vector<std::uint8_t> boosts;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> specials;
    int specialsRemoved = 0;
    float boostLevel = 0.0f;
};

// Stands for its entities, oldest first.
template <const RegistryName& Name>
class BasicSpawner : public EngineObject<BasicSpawner<Name>, kxTrigger, Name> {
public:
    BasicSpawner() {
        HandlerTable<BasicSpawner>::Get().FillOnce([](HandlerTable<BasicSpawner>& table) {
            table.Add(kxGetTriggerTargetName.id,
                      [](BasicSpawner& self, void* payload, std::uint32_t size, std::uint32_t) {
                          // A null or too short payload is ignored, since the cast below needs a
                          // complete structure.
                          if (payload != nullptr && size >= sizeof(kxGetTriggerTarget)) {
                              auto& asker = *static_cast<kxGetTriggerTarget*>(payload);
                              // Appends and does not replace, so one payload passed to several
                              // spawners collects the ids of all in the order asked.
                              asker.ids.insert(asker.ids.end(), self.entities.begin(), self.entities.end());
                          }
                      });
        });
    }
    std::vector<std::uint32_t> entities;
};
using FakeSpawner = BasicSpawner<fakeSpawnerName>;

// A car in the game's scene with a driver of its own.
template <typename Game>
FakeCar& MakeCar(Game& game, const Vec3& position = {}) {
    // Both objects are handed to the scene and not deleted here, so the returned reference is good
    // only while the scene keeps the car.
    auto* car = new FakeCar();
    car->position = position;
    game.scene->Add(car);
    auto* driver = new FakeDriver();
    game.scene->Add(driver);
    car->driverId = driver->id;
    return *car;
}
