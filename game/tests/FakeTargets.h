/*
 * Provides two scene entities that record what they are sent, so tests can check both the traffic
 * and the answers built from it. On a FakeTarget each registered name leads through On to Answer,
 * which logs the message and then, for some of the queries, overwrites the caller's payload from
 * the public fields. A test therefore sets the fields before the player or camera asks, and reads
 * the lists afterwards.
 */
#pragma once
// Test support: entities for the player and the camera. FakeTarget notes every message it receives and
// answers the placement, camera and geometry queries from its fields; FakeListener notes kills only.

#include "core/objects/Payloads.h"
#include "core/objects/Scene.h"
#include "game/drivers/EntityCamera.h"
#include "world/WorldMessages.h"

#include <cstdint>
#include <optional>
#include <vector>

inline const RegistryName fakeTargetName("kxTestTarget");
inline const RegistryName fakeListenerName("kxTestListener");

class FakeTarget : public EngineObject<FakeTarget, MessageHandler, fakeTargetName> {
public:
    // Holds the sender's pointer and not a copy. It can tell which payload was passed, but its
    // contents may be gone once the sender returns.
    struct Received {
        NameId id;
        void* payload;
        std::uint32_t size;
    };

    FakeTarget() {
        HandlerTable<FakeTarget>::Get().FillOnce([](HandlerTable<FakeTarget>& table) {
            table.Add(kxRespawnMessageName.id, On<kxRespawnMessageName>);
            table.Add(kxOrientationName.id, On<kxOrientationName>);
            table.Add(kxTargetMessageName.id, On<kxTargetMessageName>);
            table.Add(kxGetGeometryName.id, On<kxGetGeometryName>);
            table.Add(kxCamOrientationName.id, On<kxCamOrientationName>);
            table.Add(kxCamModeOverrideName.id, On<kxCamModeOverrideName>);
            table.Add(kxCamModeName.id, On<kxCamModeName>);
        });
    }

    // Handlers receive no message id, so the registered name is a template argument: each name
    // gets its own function, which hands its id on to Answer.
    template <const RegistryName& Message>
    static void On(FakeTarget& self, void* payload, std::uint32_t size, std::uint32_t) {
        self.Answer(Message.id, payload, size);
    }

    // Notes the message and answers the queries from the fields.
    void Answer(NameId messageId, void* payload, std::uint32_t size) {
        // Respawn, target and geometry messages match no branch below: they are logged here and
        // their payload stays as it was sent.
        received.push_back({messageId, payload, size});
        if (messageId == kxOrientationName.id) {
            auto& placement = *static_cast<kxOrientation*>(payload);
            placement.position = position;
            placement.rotation = rotation;
        } else if (messageId == kxCamOrientationName.id) {
            auto& asked = *static_cast<kxCamOrientation*>(payload);
            askedModes.push_back(asked.mode);
            asked.position = position;
            asked.rotation = rotation;
            asked.heading = heading;
            asked.velocity = velocity;
        } else if (messageId == kxCamModeOverrideName.id) {
            auto& asked = *static_cast<kxCamModeOverride*>(payload);
            // With overrideMode empty the payload keeps the mode the asker put in, which stands
            // for an entity that overrides nothing.
            if (overrideMode) {
                asked.mode = *overrideMode;
            }
        } else if (messageId == kxCamModeName.id) {
            auto& asked = *static_cast<kxCamMode*>(payload);
            recordAsks.push_back({asked.camera, asked.mode});
            // The answer is built in a copy, then given the asker's camera and mode before it
            // replaces the payload. An ask for {2, 1} thus gets the other fields of record but
            // still reads {2, 1}, and record itself is unchanged.
            kxCamMode answer = record;
            answer.camera = asked.camera;
            answer.mode = asked.mode;
            asked = answer;
        }
    }

    std::vector<Received> received;
    std::vector<std::uint32_t> askedModes;
    // {camera, mode} of each kxCamMode asked.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> recordAsks;
    Vec3 position;
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    Quat heading{0.0f, 0.0f, 0.0f, 1.0f};
    Vec3 velocity;
    std::optional<std::uint32_t> overrideMode;
    kxCamMode record;
};

class FakeListener : public EngineObject<FakeListener, MessageHandler, fakeListenerName> {
public:
    FakeListener() {
        HandlerTable<FakeListener>::Get().FillOnce([](HandlerTable<FakeListener>& table) {
            table.Add(kxEntityKilledName.id,
                      [](FakeListener& self, void* payload, std::uint32_t size, std::uint32_t) {
                          // A payload too small for the struct is skipped, so kills holds complete
                          // entries.
                          if (size >= sizeof(kxEntityKilled)) {
                              self.kills.push_back(*static_cast<kxEntityKilled*>(payload));
                          }
                      });
        });
    }

    std::vector<kxEntityKilled> kills;
};
