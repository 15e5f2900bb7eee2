#pragma once
// Test support for Rush races: a car creator of class "kxCreateCar" that builds a race car per firing
// (and on a host tells the clients' copies to build the same car under the same id), race cars that
// keep a network owner id, and a fixture with two car definitions, the owner hooks and player slots.

#include "core/objects/CreatableClasses.h"
#include "core/triggers/Trigger.h"
#include "game/GameCar.h"
#include "game/GameNet.h"
#include "game/race/RushPlayer.h"
#include "game/tests/RaceFixture.h"

#include <cstdint>
#include <cstring>
#include <vector>

inline const RegistryName rushCreatorName("kxCreateCar");
inline const RegistryName rushSpawnName("kxTestRushSpawn");

// A race car with the owner id the car entity keeps.
class RushCar : public EngineObject<RushCar, RaceCar, fakeCarName> {
public:
    std::uint32_t ownerId = 0;
};

class FakeCreator : public EngineObject<FakeCreator, kxTrigger, rushCreatorName>, public GameCarCreator {
public:
    // What the creator held when it built a car.
    struct Built {
        WString carType;
        ControlBlock controls;
        std::uint8_t flags[3];
    };

    FakeCreator() {
        CarType = u"Own";
        Controls.parameters[5] = 55.0f;
        HandlerTable<FakeCreator>::Get().FillOnce([](HandlerTable<FakeCreator>& table) {
            table.Add(kxTriggerMessageName.id,
                      [](FakeCreator& self, void*, std::uint32_t, std::uint32_t) { self.Spawn(0); });
            table.Add(rushSpawnName.id,
                      [](FakeCreator& self, void* payload, std::uint32_t size, std::uint32_t) {
                          std::uint32_t carId = 0;
                          if (payload != nullptr && size == sizeof carId) {
                              std::memcpy(&carId, payload, sizeof carId);
                              self.Spawn(carId);
                          }
                      });
            table.Add(kxGetTriggerTargetName.id,
                      [](FakeCreator& self, void* payload, std::uint32_t, std::uint32_t) {
                          auto& asked = *static_cast<kxGetTriggerTarget*>(payload);
                          asked.ids.insert(asked.ids.end(), self.spawned.begin(), self.spawned.end());
                      });
        });
    }
    // Builds a car under the id (a new one for 0); a host tells its clients.
    void Spawn(std::uint32_t carId) {
        auto* car = new RushCar();
        car->definitionName = CarType;
        car->control = Controls;
        car->computerDriven = RushFlags[1];
        car->position = Vec3{static_cast<float>(spawned.size()) * 10.0f, 0.0f, 0.0f};
        if (carId != 0) {
            owner->AddWithId(car, carId);
        } else {
            owner->Add(car);
        }
        spawned.push_back(car->id);
        built.push_back({CarType, Controls, {RushFlags[0], RushFlags[1], RushFlags[2]}});
        if (carId == 0 && serverSpace != nullptr) {
            std::uint32_t id = car->id;
            serverSpace->Send(this->id, rushSpawnName.id, &id, sizeof id, ALL_CONNECTIONS);
        }
    }

    std::vector<std::uint32_t> spawned;
    std::vector<Built> built;
    NetSpace* serverSpace = nullptr;
};

class RushFixture : public RaceFixture {
protected:
    static constexpr const char16_t* CAR_NAMES[2] = {u"Demo", u"DemoCop"};

    void SetUp() override {
        RaceFixture::SetUp();
        savedLookup = CarDefinitionHooks();
        CarDefinitionLookup& lookup = CarDefinitionHooks();
        lookup.FindCarIndexById = [](std::uint32_t id, bool) -> std::int32_t {
            for (std::int32_t i = 0; i < 2; ++i) {
                if (CarIdOf(CAR_NAMES[i]) == id) {
                    return i;
                }
            }
            return -1;
        };
        lookup.Names = [] { return std::vector<WString>{CAR_NAMES[0], CAR_NAMES[1]}; };
        RushCarOwners().GetOwnerId = [](GameCar& car) {
            auto* rush = dynamic_cast<RushCar*>(&car);
            return rush != nullptr ? rush->ownerId : 0u;
        };
        RushCarOwners().SetOwnerId = [](GameCar& car, std::uint32_t ownerId) {
            if (auto* rush = dynamic_cast<RushCar*>(&car)) {
                rush->ownerId = ownerId;
            }
        };
    }
    void TearDown() override {
        CarDefinitionHooks() = savedLookup;
        RushCarOwners() = {};
        RaceFixture::TearDown();
    }

    // The car definitions' id of a name: the hash of its UTF-16 bytes.
    static std::uint32_t CarIdOf(const WString& name) {
        std::vector<std::uint8_t> bytes;
        for (char16_t unit : name) {
            bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
            bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
        }
        return HashBytes(0, bytes.data(), static_cast<std::int32_t>(bytes.size()));
    }

    // `count` slots numbered from 1, slot i named "Slot<i>", driving "Demo".
    static void FillSlots(RaceGame& game, std::size_t count) {
        game.context.slots.clear();
        for (std::size_t i = 0; i < count; ++i) {
            PlayerSlot slot;
            slot.name = u"Slot" + WidenString(std::to_string(i).c_str());
            slot.number = static_cast<std::uint32_t>(i + 1);
            slot.car = u"Demo";
            slot.remoteId = static_cast<std::uint32_t>(10 + i);
            slot.skill = 0.25f;
            game.context.slots.push_back(slot);
        }
    }

    // A Rush player of that name linked to a new creator.
    kxRushCreatePlayer* AddPlayer(RaceGame& game, const WString& name, FakeCreator** outCreator,
                                  std::uint32_t sceneId = 0, std::uint32_t creatorId = 0) {
        auto* creator = game.Add(new FakeCreator(), creatorId);
        creator->header.owner = game.game;
        auto* player = new kxRushCreatePlayer();
        player->header.owner = game.game;
        player->Name = name;
        player->targets = {creator->id};
        game.Add(player, sceneId);
        *outCreator = creator;
        return player;
    }

    CarDefinitionLookup savedLookup;
};
