#pragma once
// Test support for the weapons: a game module without devices over a plain scene, with a collision
// space; boxes owned by small entities that answer kxTargetMessage and note the damage they take (with
// or without damage handlers); the frame step the game gives projectiles and weapons.

#include "core/UpdatePayload.h"
#include "core/objects/EngineObject.h"
#include "core/objects/HostSpace.h"
#include "core/objects/PayloadAs.h"
#include "core/objects/Payloads.h"
#include "game/GameContext.h"
#include "game/GameMLP.h"
#include "world/WorldMessages.h"
#include "world/physics/PhysicsGeom.h"
#include "world/physics/PhysicsSpace.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

inline const RegistryName kxTestBoxName("kxTestBox");
inline const RegistryName kxTestArmourName("kxTestArmour");
inline const RegistryName kxTestPlatingName("kxTestPlating");

// One damage message as it arrived.
struct TakenDamage {
    NameId message = 0;
    std::uint32_t size = 0;
    kxExtDamageMessage record;
};

// A box in the space owned by an entity without damage handlers; it answers kxTargetMessage with its
// position and velocity, and kxOrientation likewise (a carrier for turrets).
class TestBox : public EngineObject<TestBox, MessageHandler, kxTestBoxName> {
public:
    explicit TestBox(PhysicsSpace* space, const Vec3& position = {}, const Vec3& halfExtents = {10, 10, 10})
        : box(halfExtents) {
        HandlerTable<TestBox>::Get().FillOnce([](HandlerTable<TestBox>& table) {
            table.Add(kxTargetMessageName.id, [](TestBox& self, void* p, std::uint32_t size, std::uint32_t) {
                if (auto* target = PayloadAs<kxTargetMessage>(p, size)) {
                    target->position = self.position;
                    target->vector = self.velocity;
                    target->rotation = self.rotation;
                }
            });
            table.Add(kxOrientationName.id, [](TestBox& self, void* p, std::uint32_t size, std::uint32_t) {
                if (auto* frame = PayloadAs<kxOrientation>(p, size)) {
                    frame->position = self.position;
                    frame->rotation = self.rotation;
                    frame->vector = self.velocity;
                }
            });
        });
        box.owner = this;
        box.SetCategoryBits(1);
        box.SetCollideBits(0);
        MoveTo(position);
        if (space != nullptr) {
            space->AddGeom(&box);
        }
    }
    ~TestBox() override {
        if (box.space != nullptr) {
            box.space->RemoveGeom(&box);
        }
    }
    void MoveTo(const Vec3& p) {
        position = p;
        box.SetPosition(p);
    }

    BoxGeom box;
    Vec3 position;
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    Vec3 velocity;
    std::vector<TakenDamage> taken;
};

inline void NoteDamage(TestBox& self, NameId message, void* p, std::uint32_t size) {
    TakenDamage taken;
    taken.message = message;
    taken.size = size;
    std::memcpy(&taken.record, p, std::min<std::size_t>(size, sizeof taken.record));
    self.taken.push_back(taken);
}

// Takes kxDamageMessage only.
class TestArmour : public EngineObject<TestArmour, TestBox, kxTestArmourName> {
public:
    explicit TestArmour(PhysicsSpace* space, const Vec3& position = {}) : EngineObject(space, position) {
        HandlerTable<TestArmour>::Get().FillOnce([](HandlerTable<TestArmour>& table) {
            table.Add(kxDamageMessageName.id,
                      [](TestArmour& self, void* p, std::uint32_t size, std::uint32_t) {
                          NoteDamage(self, kxDamageMessageName.id, p, size);
                      });
        });
    }
};

// Takes kxExtDamageMessage and kxDamageMessage.
class TestPlating : public EngineObject<TestPlating, TestBox, kxTestPlatingName> {
public:
    explicit TestPlating(PhysicsSpace* space, const Vec3& position = {}) : EngineObject(space, position) {
        HandlerTable<TestPlating>::Get().FillOnce([](HandlerTable<TestPlating>& table) {
            table.Add(kxExtDamageMessageName.id,
                      [](TestPlating& self, void* p, std::uint32_t size, std::uint32_t) {
                          NoteDamage(self, kxExtDamageMessageName.id, p, size);
                      });
            table.Add(kxDamageMessageName.id,
                      [](TestPlating& self, void* p, std::uint32_t size, std::uint32_t) {
                          NoteDamage(self, kxDamageMessageName.id, p, size);
                      });
        });
    }
};

// A game without devices: its scene, its space with a collision space, its script game.
class VehicleTestGame {
public:
    VehicleTestGame() {
        context.scene = new PlainHostSpace();
        context.game = std::make_unique<GameMLP>(context, u"Maps\\None.KXW", u"Scripts\\Test.kxScript");
        game = context.game.get();
        scene = context.scene;
        space = game->physicsSpace;
        space->CreateCollisionSpace();
        space->FinishLoading();
    }

    // Enters an entity into the scene (which then owns it).
    template <typename T>
    T* Add(T* entity) {
        scene->Add(entity);
        return entity;
    }

    // kxUpdate to every object of the scene that handles it but the game's own (the camera, the script
    // game, entered before firstEntityId), in id order; objects added meanwhile wait for the next frame.
    void Frame(float dt) {
        std::vector<std::uint32_t> ids;
        for (const auto& [id, object] : scene->idMap) {
            if (object != nullptr && id >= game->firstEntityId && object->HasHandler(kxUpdateName.id)) {
                ids.push_back(id);
            }
        }
        ++scene->depth;
        for (std::uint32_t id : ids) {
            if (MessageHandler* object = scene->Find(id)) {
                kxUpdatePayload update{dt};
                object->HandleMessage(kxUpdateName.id, &update, sizeof update, 0);
            }
        }
        --scene->depth;
        scene->FlushDestroyed();
    }
    void FinalFrame(float dt) {
        std::vector<std::uint32_t> ids;
        for (const auto& [id, object] : scene->idMap) {
            if (object != nullptr && id >= game->firstEntityId && object->HasHandler(kxFinalUpdateName.id)) {
                ids.push_back(id);
            }
        }
        for (std::uint32_t id : ids) {
            if (MessageHandler* object = scene->Find(id)) {
                kxUpdatePayload update{dt};
                object->HandleMessage(kxFinalUpdateName.id, &update, sizeof update, 0);
            }
        }
    }

    // The scene's objects of a class.
    std::vector<MessageHandler*> OfClass(NameId classId) const {
        std::vector<MessageHandler*> found;
        for (const auto& [id, object] : scene->idMap) {
            if (object != nullptr && object->IsA(classId)) {
                found.push_back(object);
            }
        }
        return found;
    }

    kxGameContext context;
    GameMLP* game = nullptr;
    Scene* scene = nullptr;
    PhysicsSpace* space = nullptr;
};
