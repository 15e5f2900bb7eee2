/*
 * Implements two switchable car add-ons, a horn and a cop set of sound and flashing lamps, on a
 * shared base. SetInput turns the controls into a kxSpecialMessage, the base's handler passes it
 * to SwitchOn or SwitchOff, and these set the on flag that the next input reads. Attach binds the
 * car that the sound follows, and a null car switches the add-on off. The cop lamps also depend on
 * visibleInMainView, which the car's visibility test writes.
 */
#include "cars/commands/CarSpecial.h"

#include "cars/Car.h"
#include "cars/definitions/CarDefinition.h"
#include "core/Engine.h"
#include "core/EngineString.h"
#include "core/UpdatePayload.h"
#include "core/audio/AudioDevice.h"
#include "core/audio/SoundChannel.h"
#include "core/audio/SoundRequest.h"
#include "core/audio/VolumeGroup.h"
#include "core/objects/PayloadAs.h"
#include "lighting/effects/ParticleGroup.h"
#include "lighting/lights/FastLight.h"
#include "render/VideoDevice.h"

#include <algorithm>
#include <atomic>
#include <cmath>

const RegistryName kxCarSpecialName("kxCarSpecial");
const RegistryName kxCarSpecialImplName("kxCarSpecialImpl");
const RegistryName kxCarHornName("kxCarHorn");
const RegistryName kxCarCopName("kxCarCop");
const RegistryName kxSpecialMessageName("kxSpecialMessage");

namespace {

std::atomic<bool> specialMessageRegistered{false};

// The add-on's sound: positioned, under the effects group, between the distances, at full volume.
SoundChannel* StartAddOnSound(const WString& name, float minDistance, float maxDistance) {
    if (Engine.audio == nullptr) {
        return nullptr;
    }
    SoundChannel* channel = Play(Engine.audio, name, true, false, false);
    if (channel != nullptr) {
        EntityVolumeGroup.AddChild(channel);
        channel->SetDistances(minDistance, maxDistance);
        channel->SetValue(1.0f);
    }
    return channel;
}

void ReleaseAddOnSound(SoundChannel*& channel) {
    if (channel != nullptr) {
        channel->Stop();
        if (Engine.audio != nullptr) {
            Engine.audio->ReleaseChannel(channel);
        }
    }
    channel = nullptr;
}

void FollowCar(SoundChannel* channel, const kxCar* car) {
    if (channel == nullptr || car == nullptr) {
        return;
    }
    channel->SetEmitterPosition(car->GetPosition());
    channel->SetEmitterVelocity(car->GetLinearVelocity());
}

void SendSpecial(MessageHandler* special, std::uint8_t on) {
    if (special == nullptr) {
        return;
    }
    // The message lives in this stack frame, so a handler must copy whatever it wants to keep.
    kxSpecialMessage message(on);
    special->HandleMessage(kxSpecialMessageName.id, &message, sizeof message, 0);
}

template <typename T>
void AddUpdate(HandlerTable<T>& table) {
    table.Add(kxUpdateName.id, [](T& self, void* payload, std::uint32_t size, std::uint32_t) {
        if (auto* update = PayloadAs<kxUpdatePayload>(payload, size)) {
            self.Update(update->dt);
        }
    });
}

} // namespace

kxSpecialMessage::kxSpecialMessage(std::uint8_t state) : on(state) {
    // Every message built passes here; the shared atomic flag is what limits the name to a single
    // registration.
    RegisterNameOnce(specialMessageRegistered, kxSpecialMessageName);
}

void SendSpecialOn(MessageHandler* special) {
    SendSpecial(special, 1);
}

void SendSpecialOff(MessageHandler* special) {
    SendSpecial(special, 0);
}

// ---- kxCarSpecialImpl ----

kxCarSpecialImpl::kxCarSpecialImpl() {
    using Table = HandlerTable<kxCarSpecialImpl>;
    // Each constructor passes here, but the table belongs to the class, so the first instance
    // fills it for all.
    Table::Get().FillOnce([](Table& table) {
        table.Add(kxSpecialMessageName.id,
                  [](kxCarSpecialImpl& self, void* payload, std::uint32_t size, std::uint32_t) {
                      if (auto* message = PayloadAs<kxSpecialMessage>(payload, size)) {
                          self.OnSpecialMessage(*message);
                      }
                  });
    });
}

void kxCarSpecialImpl::Attach(kxCar* attached, std::uint32_t) {
    car = attached;
}

void kxCarSpecialImpl::SetInput(bool, bool) {}

void kxCarSpecialImpl::OnSpecialMessage(const kxSpecialMessage& message) {
    // Only 1 switches on; every other value switches off.
    if (message.on == 1) {
        SwitchOn();
    } else {
        SwitchOff();
    }
}

// ---- kxCarHorn ----

kxCarHorn::kxCarHorn(const WString& soundName)
    : channel(StartAddOnSound(soundName, MIN_DISTANCE, MAX_DISTANCE)) {
    on = 0;
    using Table = HandlerTable<kxCarHorn>;
    Table::Get().FillOnce([](Table& table) { AddUpdate(table); });
}

kxCarHorn::~kxCarHorn() {
    ReleaseAddOnSound(channel);
}

void kxCarHorn::Attach(kxCar* attached, std::uint32_t flag) {
    kxCarSpecialImpl::Attach(attached, flag);
    if (attached == nullptr) {
        SwitchOff();
    }
}

// The horn sounds while held is true. Comparing with on sends one message per change, so a held
// key does not restart the sound on each call.
void kxCarHorn::SetInput(bool held, bool) {
    if (held && on == 0) {
        SendSpecialOn(this);
    } else if (!held && on != 0) {
        SendSpecialOff(this);
    }
}

void kxCarHorn::SwitchOn() {
    if (channel != nullptr) {
        channel->Play(true);
    }
    on = 1;
}

void kxCarHorn::SwitchOff() {
    if (channel != nullptr) {
        channel->Stop();
    }
    on = 0;
}

void kxCarHorn::Update(float) {
    if (channel == nullptr || car == nullptr) {
        return;
    }
    if (car->engineSound1 != nullptr) {
        channel->CopyDopplerState(car->engineSound1);
    }
    FollowCar(channel, car);
}

// ---- kxCarCop ----

kxCarCop::kxCarCop(const WString& soundName)
    : channel(StartAddOnSound(soundName, MIN_DISTANCE, MAX_DISTANCE)), lightRecords(2) {
    on = 0;
    using Table = HandlerTable<kxCarCop>;
    Table::Get().FillOnce([](Table& table) {
        AddUpdate(table);
        table.Add(kxRenderName.id,
                  [](kxCarCop& self, void*, std::uint32_t, std::uint32_t) { self.Render(); });
    });
}

kxCarCop::~kxCarCop() {
    // The sets must go back to their groups before the records that point at them are cleared.
    ReleaseHalos();
    ReleaseAddOnSound(channel);
    lightRecords.clear();
}

void kxCarCop::ReleaseHalos() {
    for (CopLightRecord& record : lightRecords) {
        // The group may have gone with its world already; its sets went with it.
        kxParticleGroupImpl* group = record.group < HALO_GROUP_COUNT ? HaloGroups[record.group] : nullptr;
        if (record.halo != nullptr && group != nullptr) {
            group->ReleaseSet(record.halo);
        }
        // Clearing the pointer keeps a second call from handing the same set back twice.
        record.halo = nullptr;
    }
}

void kxCarCop::Attach(kxCar* attached, std::uint32_t flag) {
    kxCarSpecialImpl::Attach(attached, flag);
    if (attached == nullptr) {
        SwitchOff();
        return;
    }
    auto* device = static_cast<VideoDevice*>(Engine.video);
    if (device != nullptr) {
        redTexture.reset(device->LoadTexture(u"halo_copred.KXT"));
        blueTexture.reset(device->LoadTexture(u"halo_copblue.KXT"));
    }
    // The records of the points replace the empty ones (and those of an earlier car).
    ReleaseHalos();
    // Safe to drop only now that ReleaseHalos has returned the sets; clearing first would lose the
    // pointers to them.
    lightRecords.clear();
    if (attached->definition == nullptr) {
        return;
    }
    for (const CopLightPoint& point : attached->definition->CopLights) {
        const bool red = point.ColourIndex == CopLightPoint::COLOUR_RED;
        CopLightRecord record;
        record.group = red ? HALO_COP_RED : HALO_COP_BLUE;
        if (kxParticleGroupImpl* group = HaloGroups[record.group]) {
            record.halo = group->AcquireTexturedSet(kxParticleGroup::ACQUIRE_ALWAYS);
        }
        if (record.halo != nullptr) {
            // The halo starts hidden; Update sets SET_VISIBLE once there is light to show.
            record.halo->flags = static_cast<std::uint16_t>(
                record.halo->flags & ~(ParticleSet::SET_SHOW_ONCE | ParticleSet::SET_VISIBLE));
            // Radius is used as the full width: 8 gives a quad from -4 to 4 around the lamp.
            const float half = point.Radius / 2.0f;
            record.halo->quads.push_back({0.0f, 0.0f, 1.0f, 1.0f, -half, -half, point.Radius, point.Radius});
            record.halo->ComputeRadius();
        }
        record.offset = point.Position;
        const char16_t* prefix = red ? u"CopLight2" : u"CopLight1";
        // Lights are matched by colour prefix, not by position, so two points of one colour share
        // the same lights and the later record sets their final intensity in Update.
        for (const auto& light : attached->lights) {
            if (light.light != nullptr && StartsWithNoCase(light.name, prefix)) {
                record.carLights.push_back(light.light);
            }
        }
        lightRecords.push_back(std::move(record));
    }
}

// Unlike the horn this is a toggle: each call with pressed true flips the state, so the caller has
// to pass true just once per key press.
void kxCarCop::SetInput(bool, bool pressed) {
    if (!pressed) {
        return;
    }
    if (on != 0) {
        SendSpecialOff(this);
    } else {
        SendSpecialOn(this);
    }
}

void kxCarCop::SwitchOn() {
    // One random number offsets both the sound and the flashing, so cars switched on together need
    // not run in step. With r 0.3 the first two lamps start at phases 0.3 and 1.3.
    const float r = RandomRange(0.0f, 1.0f);
    if (channel != nullptr) {
        channel->SetTime(r * channel->GetLength());
        channel->Play(true);
    }
    for (std::size_t i = 0; i < lightRecords.size(); ++i) {
        lightRecords[i].phase = static_cast<float>(i) + r;
    }
    on = 1;
}

// Leaves level alone, so the lamps fade out through Update rather than going dark at once.
void kxCarCop::SwitchOff() {
    if (channel != nullptr) {
        channel->Stop();
    }
    on = 0;
}

void kxCarCop::Update(float dt) {
    for (CopLightRecord& record : lightRecords) {
        record.phase += 8.0f * dt;
    }
    if (car != nullptr && car->hitpoints == 0.0f) {
        SwitchOff();
    }
    // Fades in within 1/6 s and out within 1/4 s; the limits keep level between 0 and 1.
    level = on != 0 ? std::min(level + 6.0f * dt, 1.0f) : std::max(level - 4.0f * dt, 0.0f);
    if (car == nullptr) {
        return;
    }
    FollowCar(channel, car);
    // While the car is out of the main view, phases and level above still advance, but halos and
    // lights keep their last values.
    if (car->visibleInMainView == 0) {
        return;
    }
    const Vec3 position = car->GetPosition();
    const Matrix44 rotation = QuatToMatrix44(car->GetRotation());
    for (CopLightRecord& record : lightRecords) {
        // The slow sine shapes the flash and the one four times as fast breaks it into flickers.
        // Level is squared, so halfway through a fade the peak is down to a quarter.
        const float intensity =
            level * level * std::fabs(std::sin(record.phase)) * std::fabs(std::sin(4.0f * record.phase));
        if (record.halo != nullptr) {
            record.halo->position = Vec3Add(position, Matrix44TransformNormal(rotation, record.offset));
            record.halo->colour[3] = intensity;
            if (intensity != 0.0f) {
                record.halo->flags =
                    static_cast<std::uint16_t>(record.halo->flags | ParticleSet::SET_VISIBLE);
            }
        }
        for (kxFastLight* light : record.carLights) {
            light->diffuse[3] = intensity;
            light->specular[3] = intensity;
            light->UpdateView();
        }
    }
}
