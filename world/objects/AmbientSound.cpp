/*
 * Plays the background sound of a place. SetSound looks up the files and decides the mode: one
 * file becomes a loop that the audio device moves along by itself, while several files leave
 * Update to start one-shots. Between shots the timer holds the state, and OnSoundFinished sets it
 * again for the next.
 */
#include "world/objects/AmbientSound.h"

#include "core/Engine.h"
#include "core/Format.h"
#include "core/UpdatePayload.h"
#include "core/audio/SoundChannel.h"
#include "core/audio/SoundRequest.h"
#include "core/audio/VolumeGroup.h"
#include "core/files/FileProvider.h"
#include "platform/win32/Random.h"
#include "render/Camera.h"
#include "world/WorldGame.h"

const RegistryName kxAmbientSoundName("kxAmbientSound");

namespace {
// Held while a one-shot plays; its end sets the real wait.
constexpr float PLAYING_WAIT = 10000000.0f;
constexpr float MIN_WAIT = 5.0f;
constexpr float MAX_WAIT = 10.0f;
} // namespace

kxAmbientSound::kxAmbientSound(WorldGame& owner) : game(owner) {
    HandlerTable<kxAmbientSound>::Get().FillOnce([](HandlerTable<kxAmbientSound>& table) {
        table.Add(kxUpdateName.id, [](kxAmbientSound& self, void* p, std::uint32_t size, std::uint32_t) {
            if (p != nullptr && size >= sizeof(kxUpdatePayload)) {
                self.Update(static_cast<const kxUpdatePayload*>(p)->dt);
            }
        });
    });
}

kxAmbientSound::~kxAmbientSound() {
    if (Engine.audio == nullptr) {
        return;
    }
    // The device may still hold this listener for a one-shot, and would report its end to a
    // deleted object.
    Engine.audio->ForgetListener(this);
    if (loop != nullptr) {
        Engine.audio->ReleaseChannel(loop);
    }
}

void kxAmbientSound::SetSound(const WString& name) {
    files.clear();
    FindFiles(files, Format("Audio\\Ambient\\%s*.WAV", name), true, true);
    if (loop != nullptr && Engine.audio != nullptr) {
        Engine.audio->ReleaseChannel(loop);
    }
    loop = nullptr;
    if (files.size() == 1 && Engine.audio != nullptr) {
        loop = Play(Engine.audio, files[0], true, false, false);
        if (loop != nullptr) {
            // Distances, position and volume group are set before the channel starts, so that it
            // is not heard with wrong values.
            loop->SetDistances(innerRadius, outerRadius);
            loop->SetEmitterPosition(position);
            EntityVolumeGroup.AddChild(loop);
            loop->Play(true);
        }
    }
    // At 0 the next Update with a positive dt may start a shot without a wait.
    timer = 0.0f;
}

void kxAmbientSound::Update(float dt) {
    if (files.empty() || loop != nullptr) {
        return;
    }
    // The timer also runs down while the camera is far away, so a shot can start as soon as it
    // comes inside.
    timer -= dt;
    if (!(timer < 0.0f)) {
        return;
    }
    kxCamera* camera = game.MainCamera();
    if (camera == nullptr) {
        return;
    }
    const Vec3 d = Vec3Sub(camera->Position, position);
    if (!(d.x * d.x + d.y * d.y + d.z * d.z < outerRadius * outerRadius)) {
        return;
    }
    // Set before the call, so an end reported during it is not overwritten.
    timer = PLAYING_WAIT;
    const WString& file = files[static_cast<std::size_t>(win32::rand()) % files.size()];
    // A sound that never reaches the device would never report its end: wait as after one.
    if (!Play3D(Engine.audio, file, position, innerRadius, outerRadius, EntityVolumeGroup.GetValue(), this)) {
        timer = RandomRange(MIN_WAIT, MAX_WAIT);
    }
}

void kxAmbientSound::OnSoundFinished() {
    timer = RandomRange(MIN_WAIT, MAX_WAIT);
}
