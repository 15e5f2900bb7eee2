/*
 * Three commands that remove what their targets stand for: cars with their drivers, entities, or
 * kept loops. The first two resolve each target through AskLink and act on the resulting scene
 * ids, while the sound command messages the target object itself. All three walk a copy of the
 * target list, because what they set off may change the original.
 */
#include "triggers/DestroyCommands.h"

#include "core/Engine.h"
#include "core/audio/AudioDevice.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "triggers/CreateSound.h"
#include "world/WorldCar.h"

const RegistryName kxDestroyAIDriverName("kxDestroyAIDriver");
const RegistryName kxDestroyEntityName("kxDestroyEntity");
const RegistryName kxDestroySoundName("kxDestroySound");

kxDestroyAIDriver::kxDestroyAIDriver() {
    HandlerTable<kxDestroyAIDriver>::Get().FillOnce([](HandlerTable<kxDestroyAIDriver>& table) {
        table.Add(kxTriggerMessageName.id,
                  SizedHandler<kxDestroyAIDriver, std::uint32_t, &kxDestroyAIDriver::OnTrigger>);
    });
}

void kxDestroyAIDriver::OnTrigger(std::uint32_t&) {
    if (enabled == 0 || owner == nullptr) {
        return;
    }
    Scene* scene = owner;
    for (std::uint32_t target : std::vector<std::uint32_t>(targets)) {
        for (std::uint32_t entityId : AskLink(scene, target).ids) {
            MessageHandler* entity = scene->Find(entityId);
            if (entity == nullptr) {
                continue;
            }
            // An entity that is no car has no driver here, yet is still released when KeepCar is
            // 0.
            auto* car = dynamic_cast<WorldCar*>(entity);
            MessageHandler* driver = car != nullptr ? car->GetOwner() : nullptr;
            // The id is taken before the car is released, since the driver pointer may dangle
            // afterwards; 0 stands for no driver.
            const std::uint32_t driverId = driver != nullptr ? driver->id : 0;
            if (KeepCar == 0) {
                entity->Release();
            }
            // Found again: the car may have taken its driver with it.
            if (MessageHandler* again = driverId != 0 ? scene->Find(driverId) : nullptr) {
                again->Release();
            }
        }
    }
}

void kxDestroyAIDriver::Save(SerialWriter& writer) {
    WriteByte(writer, KeepCar);
    kxTrigger::Save(writer);
}

void kxDestroyAIDriver::Load(SerialReader& reader) {
    // Read ahead of the trigger's own fields, as Save writes it.
    KeepCar = ReadByte(reader);
    kxTrigger::Load(reader);
}

kxDestroyEntity::kxDestroyEntity() {
    HandlerTable<kxDestroyEntity>::Get().FillOnce([](HandlerTable<kxDestroyEntity>& table) {
        table.Add(kxTriggerMessageName.id,
                  SizedHandler<kxDestroyEntity, std::uint32_t, &kxDestroyEntity::OnTrigger>);
    });
}

void kxDestroyEntity::OnTrigger(std::uint32_t& value) {
    if (enabled == 0) {
        return;
    }
    // Forwarded before the scene test, so a command without a scene still passes the firing on.
    NetForward(value);
    if (owner == nullptr) {
        return;
    }
    Scene* scene = owner;
    for (std::uint32_t target : std::vector<std::uint32_t>(targets)) {
        for (std::uint32_t entityId : AskLink(scene, target).ids) {
            scene->DestroyById(entityId);
        }
    }
}

kxDestroySound::kxDestroySound() {
    HandlerTable<kxDestroySound>::Get().FillOnce([](HandlerTable<kxDestroySound>& table) {
        table.Add(kxTriggerMessageName.id,
                  SizedHandler<kxDestroySound, std::uint32_t, &kxDestroySound::OnTrigger>);
    });
}

void kxDestroySound::OnTrigger(std::uint32_t& value) {
    if (enabled == 0) {
        return;
    }
    NetForward(value);
    if (owner == nullptr) {
        return;
    }
    for (std::uint32_t target : std::vector<std::uint32_t>(targets)) {
        MessageHandler* holder = owner->Find(target);
        // A new request for each target, so a sound obtained from the previous one cannot be
        // released again.
        kxGetTriggerSound ask;
        // A result of 0 means the target does not handle the request, so it holds no sound to hand
        // over.
        if (holder == nullptr || holder->HandleMessage(kxGetTriggerSoundName.id, &ask, sizeof ask, 0) == 0) {
            continue;
        }
        // The sound now belongs to this command, which must release it. A target hands over one
        // loop per request, the newest first, so a command that was fired three times as a loop
        // needs three firings here to fall silent.
        if (ask.sound != nullptr && Engine.audio != nullptr) {
            Engine.audio->ReleaseChannel(ask.sound);
        }
    }
}
