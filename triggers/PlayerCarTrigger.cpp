/*
 * Two triggers driven by messages, with their handlers put into a table per class by the
 * constructors. The car trigger works in two steps: a firing just stores the firer's id, and the
 * next update takes the stored list, looks up what those firers point at and tests the speed of
 * the cars found. The near event works at once: it stores an id, fires, and hands that id out when
 * its targets are asked for. Both save their own fields ahead of the base's, and loading depends
 * on the same order.
 */
#include "triggers/PlayerCarTrigger.h"

#include "core/objects/CreatableClasses.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "triggers/EntityDetector.h"
#include "world/WorldCar.h"

#include <atomic>

const RegistryName kxPlayerCarTriggerName("kxPlayerCarTrigger");
const RegistryName kxNearEventName("kxNearEvent");
const RegistryName kxVolumeNearName("kxVolumeNear");

namespace {

const NameId PLAYER_CAR_TRIGGER_CAR_CLASS_ID = HashName("kxCar");

template <typename T>
void Ignore(T&, void*, std::uint32_t, std::uint32_t) {}

} // namespace

// The name is registered on first construction. The two triggers below register it as well, each
// with its own flag, because their handler tables use its id before a message of this type need
// exist.
kxVolumeNear::kxVolumeNear() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxVolumeNearName);
}

// ---- kxPlayerCarTrigger ----

kxPlayerCarTrigger::kxPlayerCarTrigger() {
    using Self = kxPlayerCarTrigger;
    static std::atomic<bool> nearRegistered{false};
    RegisterNameOnce(nearRegistered, kxVolumeNearName);
    HandlerTable<Self>::Get().FillOnce([](HandlerTable<Self>& table) {
        table.Add(kxTriggerMessageName.id, SizedHandler<Self, std::uint32_t, &Self::OnTrigger>);
        table.Add(kxUpdateName.id, [](Self& self, void*, std::uint32_t, std::uint32_t) { self.Watch(); });
        table.Add(kxVolumeEnterName.id, Ignore<Self>);
        table.Add(kxVolumeNearName.id, Ignore<Self>);
        table.Add(kxVolumeLeaveName.id, Ignore<Self>);
    });
}

void kxPlayerCarTrigger::OnTrigger(std::uint32_t& value) {
    if (enabled != 0) {
        WatchedTriggers.push_back(value);
    }
}

void kxPlayerCarTrigger::Watch() {
    Scene* scene = owner;
    if (scene == nullptr || WatchedTriggers.empty()) {
        return;
    }
    // With Speed 36 the limit is about 100. The test below is strict, so a car moving at exactly
    // the limit does not fire.
    const float limit = Speed / SPEED_UNIT;
    // Firing may watch triggers anew: those go after the ones still watched.
    const std::vector<std::uint32_t> watched = std::move(WatchedTriggers);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly. It then collects
    // the ids that arrive while targets are being fired, without disturbing the loop over watched.
    WatchedTriggers.clear();
    std::vector<std::uint32_t> kept;
    for (std::uint32_t trigger : watched) {
        bool fired = false;
        for (std::uint32_t entityId : AskLink(scene, trigger).ids) {
            MessageHandler* entity = entityId != 0 ? scene->Find(entityId) : nullptr;
            // An id that is 0, is not found or belongs to another class is passed over, and the
            // trigger stays watched.
            auto* car = entity != nullptr && entity->GetClassID() == PLAYER_CAR_TRIGGER_CAR_CLASS_ID
                            ? dynamic_cast<WorldCar*>(entity)
                            : nullptr;
            if (car != nullptr && limit < Vec3::Length(car->CarVelocity())) {
                FireTargets(0);
                fired = true;
                // One fast car settles this entry, so several fast cars behind one trigger fire
                // the targets once. An id stored twice is tested twice and can fire twice.
                break;
            }
        }
        if (!fired) {
            kept.push_back(trigger);
        }
    }
    // If A and B were watched, B fired and its firing added C, the new list is A, C.
    kept.insert(kept.end(), WatchedTriggers.begin(), WatchedTriggers.end());
    WatchedTriggers = std::move(kept);
}

void kxPlayerCarTrigger::Save(SerialWriter& writer) {
    for (std::int32_t word : header.rect) {
        writer.PutSwapped(static_cast<std::uint32_t>(word));
    }
    writer.PutSwappedFloat(Speed);
    kxTrigger::Save(writer);
}

void kxPlayerCarTrigger::Load(SerialReader& reader) {
    for (std::int32_t& word : header.rect) {
        word = static_cast<std::int32_t>(reader.ReadU32());
    }
    // Reading Speed from older data would consume bytes that belong to the base's fields.
    if (reader.dataRevision >= 50) {
        Speed = reader.ReadF32();
    }
    kxTrigger::Load(reader);
}

// ---- kxNearEvent ----

kxNearEvent::kxNearEvent() {
    using Self = kxNearEvent;
    static std::atomic<bool> nearRegistered{false};
    RegisterNameOnce(nearRegistered, kxVolumeNearName);
    HandlerTable<Self>::Get().FillOnce([](HandlerTable<Self>& table) {
        table.Add(kxVolumeNearName.id, SizedHandler<Self, kxVolumeNear, &Self::OnVolumeNear>);
        table.Add(kxGetTriggerTargetName.id, [](Self& self, void* payload, std::uint32_t, std::uint32_t) {
            if (payload != nullptr) {
                self.OnGetTriggerTarget(*static_cast<kxGetTriggerTarget*>(payload));
            }
        });
    });
}

void kxNearEvent::OnVolumeNear(kxVolumeNear& near) {
    if (enabled == 0) {
        return;
    }
    // The id is stored before firing, so a target that asks back during the firing gets the new
    // one. With another mode the earlier id stays and the targets still fire.
    if (NearMode == 0) {
        NearEntity = near.second;
    } else if (NearMode == 1) {
        NearEntity = near.first;
    }
    FireTargets(0);
}

void kxNearEvent::OnGetTriggerTarget(kxGetTriggerTarget& ask) {
    // Id 0 means nothing has been recorded, and the list is then left as it came.
    if (NearEntity != 0) {
        ask.ids.push_back(NearEntity);
    }
}

void kxNearEvent::Save(SerialWriter& writer) {
    writer.PutSwapped(NearMode);
    kxTrigger::Save(writer);
}

void kxNearEvent::Load(SerialReader& reader) {
    NearMode = reader.ReadU32();
    kxTrigger::Load(reader);
}
