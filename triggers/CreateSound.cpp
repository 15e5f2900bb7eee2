/*
 * Turns a firing into a randomly picked file that is either played once and forgotten or kept as a
 * loop in `instances`. The list owns its loops: Update moves them, OnGetSound gives one away, and
 * Release or the destructor returns the rest to the audio device. A channel must therefore leave
 * the list whenever its ownership ends.
 */
#include "triggers/CreateSound.h"

#include "core/Engine.h"
#include "core/Format.h"
#include "core/Logger.h"
#include "core/audio/AudioDevice.h"
#include "core/audio/SoundChannel.h"
#include "core/audio/SoundRequest.h"
#include "core/audio/VolumeGroup.h"
#include "core/files/FileProvider.h"
#include "core/files/PathRules.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/Payloads.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "platform/win32/Random.h"

#include <atomic>

const RegistryName kxCreateSoundName("kxCreateSound");
const RegistryName kxGetTriggerSoundName("kxGetTriggerSound");

namespace {
std::atomic<bool> getSoundRegistered{false};
} // namespace

kxGetTriggerSound::kxGetTriggerSound() {
    RegisterNameOnce(getSoundRegistered, kxGetTriggerSoundName);
}

kxCreateSound::kxCreateSound() {
    HandlerTable<kxCreateSound>::Get().FillOnce([](HandlerTable<kxCreateSound>& table) {
        table.Add(kxTriggerMessageName.id,
                  SizedHandler<kxCreateSound, std::uint32_t, &kxCreateSound::OnTrigger>);
        table.Add(kxUpdateName.id, SizedHandler<kxCreateSound, kxUpdatePayload, &kxCreateSound::Update>);
        table.Add(kxGetTriggerSoundName.id,
                  SizedHandler<kxCreateSound, kxGetTriggerSound, &kxCreateSound::OnGetSound>);
    });
}

// Copying `instances` would give two commands the same channels, and both would release them.
// `refusedLogged` starts at 0 too, so the copy logs its own refusal.
kxCreateSound::kxCreateSound(const kxCreateSound& other)
    : EngineObject(other), PositionLink(other.PositionLink), SoundName(other.SoundName),
      Spatial(other.Spatial), Offset(other.Offset), MinDistance(other.MinDistance),
      MaxDistance(other.MaxDistance), Looped(other.Looped), SpecialVolume(other.SpecialVolume) {}

kxCreateSound::~kxCreateSound() {
    ReleaseInstances();
}

bool kxCreateSound::Placement(Vec3& outPosition) const {
    // Set before the link is asked, so a caller that ignores the result still has a usable
    // position, as OnTrigger does.
    outPosition = Offset;
    const LinkAnswer answer = AskLink(owner, PositionLink);
    if (!answer.handled || answer.ids.empty()) {
        return false;
    }
    MessageHandler* entity = owner->Find(answer.Last());
    kxOrientation frame;
    if (entity == nullptr || entity->HandleMessage(kxOrientationName.id, &frame, sizeof frame, 0) == 0) {
        return false;
    }
    // The offset turns with the entity. For an unrotated entity at (100, 0, 0), an offset of (0,
    // 5, 0) gives (100, 5, 0).
    outPosition = Matrix44TransformCoord(
        Matrix::FromRotationPosition(QuatToMatrix34(frame.rotation), frame.position), Offset);
    return true;
}

void kxCreateSound::OnTrigger(std::uint32_t& value) {
    if (enabled == 0) {
        return;
    }
    const std::uint32_t firer = value;
    NetForward(firer);
    std::vector<WString> files;
    // Tested before the name becomes part of a search path; a refused name leaves the list empty,
    // and the targets still fire below.
    if (!LeavesItsFolder(SoundName)) {
        FindFiles(files, Format("Audio\\%s", SoundName), true, false);
    } else if (refusedLogged == 0) {
        refusedLogged = 1;
        LogPrintf("kxCreateSound: refused sound name %s", SoundName);
    }
    if (!files.empty()) {
        // The list is not empty here, so the modulo is valid: a random 7 with three files gives
        // index 1.
        const WString file = files[static_cast<std::size_t>(win32::rand()) % files.size()];
        Vec3 position;
        Placement(position);
        AudioDevice* device = Engine.audio;
        // A single sound takes its volume once, at the start, and is not kept. A loop joins the
        // volume group instead, and SpecialVolume is not consulted for it.
        if (Looped == 0) {
            const float volume = SpecialVolume != 0 ? 1.0f : EntityVolumeGroup.GetValue();
            if (Spatial != 0) {
                Play3D(device, file, position, MinDistance, MaxDistance, volume, nullptr);
            } else {
                PlayAsync(device, file, volume, nullptr);
            }
        } else if (SoundChannel* loop = Play(device, file, Spatial != 0, false, false)) {
            // Position and distances are set before Play starts the loop, so it is never heard
            // from a default place.
            if (Spatial != 0) {
                loop->SetEmitterPosition(position);
                loop->SetDistances(MinDistance, MaxDistance);
            }
            EntityVolumeGroup.AddChild(loop);
            loop->Play(true);
            // Earlier loops stay kept: dropping them would leave them playing with no way to stop them.
            instances.push_back(loop);
        }
    }
    FireTargetsWith(firer, 0);
}

void kxCreateSound::Update(kxUpdatePayload&) {
    // Without a link the place is the fixed offset, so there is nothing to follow.
    if (instances.empty() || PositionLink == 0) {
        return;
    }
    Vec3 position;
    // When the entity cannot be placed, the loops stay where they last were; using the position
    // anyway would make them jump to the bare offset.
    if (Placement(position)) {
        for (SoundChannel* loop : instances) {
            loop->SetEmitterPosition(position);
        }
    }
}

void kxCreateSound::OnGetSound(kxGetTriggerSound& asker) {
    asker.sound = nullptr;
    if (!instances.empty()) {
        asker.sound = instances.back();
        // Removed from the list because the asker now has to release it; left in, it would be
        // released twice.
        instances.pop_back();
    }
}

void kxCreateSound::Release(void* payload) {
    // The loops go first, while the object is still whole. The destructor's later call then finds
    // an empty list.
    ReleaseInstances();
    kxTrigger::Release(payload);
}

void kxCreateSound::ReleaseInstances() {
    std::vector<SoundChannel*> loops;
    // Emptied before any channel is released, so a repeated or nested call cannot release one
    // again. Without an audio device the pointers are just dropped.
    loops.swap(instances);
    if (Engine.audio == nullptr) {
        return;
    }
    for (SoundChannel* loop : loops) {
        Engine.audio->ReleaseChannel(loop);
    }
}

void kxCreateSound::Save(SerialWriter& writer) {
    writer.WriteObject(PositionLink);
    writer.WriteString(SoundName);
    WriteByte(writer, Spatial);
    writer.WriteVec3(Offset);
    writer.PutSwappedFloat(MinDistance);
    writer.PutSwappedFloat(MaxDistance);
    WriteByte(writer, Looped);
    WriteByte(writer, SpecialVolume);
    kxTrigger::Save(writer);
}

void kxCreateSound::Load(SerialReader& reader) {
    reader.ReadObject(PositionLink);
    reader.ReadString(SoundName);
    Spatial = ReadByte(reader);
    reader.ReadVec3(Offset);
    MinDistance = reader.ReadF32();
    MaxDistance = reader.ReadF32();
    Looped = ReadByte(reader);
    // Content before revision 21 has no such byte; reading one would shift all the trigger fields
    // that follow.
    SpecialVolume = 0;
    if (reader.dataRevision >= 21) {
        SpecialVolume = ReadByte(reader);
    }
    kxTrigger::Load(reader);
}
