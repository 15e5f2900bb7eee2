/*
 * Gives tests a car whose answers they set and whose treatment they can read back. A message
 * enters through HandleMessage, which keeps its id and passes it on to the class's handler table;
 * a handler there appends a copy to received, fills the sender's payload from the fields, or takes
 * a new placement. The GameCar and WorldCar overrides work on the same fields, so a respawn
 * message, SetTransform and a direct write by a test all show in the next position query. Nothing
 * is simulated: velocity does not move the car, and steering results are preset numbers.
 */
#pragma once
// Test support: a car entity of class "kxCar" (the class the player looks for) that implements what
// the game flow and the world ask of a car from plain fields. It notes every driving message it gets
// (car input, human input, turret orders, respawn) with a copy of the payload, answers placement and
// target queries from its fields, and names its driver through its owning player.

#include "core/objects/EngineObject.h"
#include "core/objects/Payloads.h"
#include "core/objects/Scene.h"
#include "game/GameCar.h"
#include "game/drivers/Player.h"
#include "world/WorldCar.h"
#include "world/WorldMessages.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

inline const RegistryName fakeCarName("kxCar");
// The car input under the name earlier tests use.
inline const RegistryName& fakeCarInputName = kxCarInputName;
inline const RegistryName fakeHumanInputName("kxHumanInput");

class FakeCar : public EngineObject<FakeCar, MessageHandler, fakeCarName>, public GameCar, public WorldCar {
public:
    // The bytes are copied because a payload often lives on the sender's stack and is gone by the
    // time a test looks at it.
    struct Received {
        NameId id;
        std::vector<std::uint8_t> bytes;
    };

    FakeCar() {
        priority = 1.0f;
        hitpoints = maxHitpoints = 100.0f;
        // The table belongs to the class and not to one car, so the handlers capture nothing and
        // reach their car through self.
        HandlerTable<FakeCar>::Get().FillOnce([](HandlerTable<FakeCar>& table) {
            table.Add(kxCarInputName.id, Note);
            table.Add(fakeHumanInputName.id, Note);
            table.Add(kxTurretTargetName.id, Note);
            table.Add(kxTurretFireName.id, Note);
            // The message is noted first, so it appears in received even when PayloadAs yields
            // null and the placement stays as it was.
            table.Add(kxRespawnMessageName.id,
                      [](FakeCar& self, void* payload, std::uint32_t size, std::uint32_t f) {
                          Note(self, payload, size, f);
                          if (auto* placement = PayloadAs<kxRespawnMessage>(payload, size)) {
                              self.position = placement->position;
                              self.rotation = placement->rotation;
                          }
                      });
            // Placement and target queries are answered in the sender's own payload and are not
            // added to received, so they never disturb a test's count of driving messages.
            table.Add(kxOrientationName.id,
                      [](FakeCar& self, void* payload, std::uint32_t size, std::uint32_t) {
                          if (auto* asked = PayloadAs<kxOrientation>(payload, size)) {
                              asked->position = self.position;
                              asked->rotation = self.rotation;
                          }
                      });
            table.Add(kxTargetMessageName.id,
                      [](FakeCar& self, void* payload, std::uint32_t size, std::uint32_t) {
                          if (auto* asked = PayloadAs<kxTargetMessage>(payload, size)) {
                              asked->target = self.geometryId;
                              asked->position = self.position;
                              asked->rotation = self.rotation;
                              // A fresh car answers {100, 100, 0, 1}: hitpoints, their maximum, a
                              // fixed zero and the priority.
                              asked->value = Vec4{self.hitpoints, self.maxHitpoints, 0.0f, self.priority};
                          }
                      });
        });
    }

    static void Note(FakeCar& self, void* payload, std::uint32_t size, std::uint32_t) {
        const auto* bytes = static_cast<const std::uint8_t*>(payload);
        // A null payload is kept as an empty byte list, whatever size came with it, so the message
        // still counts as received.
        self.received.push_back({0, bytes != nullptr ? std::vector<std::uint8_t>(bytes, bytes + size)
                                                     : std::vector<std::uint8_t>{}});
        self.received.back().id = self.lastId;
    }
    // Handlers are not told which message they serve, and Note is shared by several. The id
    // therefore has to be in lastId before the dispatch, where Note picks it up.
    std::uint32_t HandleMessage(NameId messageId, void* payload, std::uint32_t size,
                                std::uint32_t flags) override {
        lastId = messageId;
        return EngineObject::HandleMessage(messageId, payload, size, flags);
    }

    // The payloads of one message, in arrival order.
    std::vector<std::vector<std::uint8_t>> Payloads(NameId messageId) const {
        std::vector<std::vector<std::uint8_t>> found;
        for (const Received& r : received) {
            if (r.id == messageId) {
                found.push_back(r.bytes);
            }
        }
        return found;
    }

    // GameCar
    Vec3 GetPosition() const override { return position; }
    Quat GetRotation() const override { return rotation; }
    Vec3 GetLinearVelocity() const override { return velocity; }
    bool HasGroundContact() const override { return groundContact; }
    // Three things happen that a test can check: the direction is appended to steeredAt, the
    // preset steerValue lands in controls.steer, and overshoot is returned. The direction has no
    // influence on the result.
    float SteerTowards(const Vec3& direction) override {
        steeredAt.push_back(direction);
        controls.steer = steerValue;
        return overshoot;
    }
    // Shares the steeredAt list with SteerTowards but leaves controls.steer untouched.
    float SteerAngleTo(const Vec3& direction) override {
        steeredAt.push_back(direction);
        return steerAngle;
    }
    std::int32_t GetOptimalGear(float bias) override {
        gearBiases.push_back(bias);
        return optimalGear;
    }

    // Clears the four driving controls and counts the call in controlResets; RequestReset has its
    // own counter, resets, and changes nothing else.
    void ResetControls() override {
        controls.throttle = controls.brake = controls.steer = controls.handbrake = 0.0f;
        ++controlResets;
    }
    void SetTransform(const Vec3& at, const Quat& turn) override {
        position = at;
        rotation = turn;
    }
    Matrix44 GetBodyTransform() const override {
        return Matrix::FromRotationPosition(QuatToMatrix34(rotation), position);
    }
    void SetBodyRotation(const Quat& turn) override { rotation = turn; }
    void SetLinearVelocity(const Vec3& v) override { velocity = v; }
    bool IsTraffic() const override { return traffic != 0; }
    float HalfWidth() const override { return halfWidth; }
    float MaxSteerAngle() const override { return maxSteerAngle; }
    float GetBoostLevel() const override { return boostLevel; }
    void SetBoostLevel(float level) override { boostLevel = level; }

    // WorldCar
    void RequestReset() override { ++resets; }
    // The player holds its driver as an id, with 0 for none, so the driver is looked up anew at
    // each call and a replaced driver is found without updating the car.
    MessageHandler* GetOwner() override {
        if (owningPlayer == nullptr || owningPlayer->driver == 0 || owner == nullptr) {
            return nullptr;
        }
        return owner->Find(owningPlayer->driver);
    }
    Vec3 CarPosition() const override { return position; }

    std::vector<Received> received;
    Vec3 position;
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    Vec3 velocity;
    bool groundContact = true;
    // What kxTargetMessage answers.
    std::uint32_t geometryId = 0;
    // What SteerTowards sets and returns, and the directions it was given.
    float steerValue = 0.0f;
    float overshoot = 0.0f;
    // What SteerAngleTo returns.
    float steerAngle = 0.0f;
    std::vector<Vec3> steeredAt;
    std::int32_t optimalGear = 1;
    std::vector<float> gearBiases;
    int resets = 0;
    int controlResets = 0;
    float halfWidth = 10.0f;
    float maxSteerAngle = 0.66f;
    float boostLevel = 1.0f;

private:
    NameId lastId = 0;
};
