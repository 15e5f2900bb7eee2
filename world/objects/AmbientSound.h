#pragma once
// A background sound of a place in the world: one file loops as a positioned sound; several files
// play a random one at a time while the listener is inside the outer radius, with a wait of 5 to
// 10 s after each. Main thread.

#include "core/Math.h"
#include "core/audio/AudioDevice.h"
#include "core/objects/EngineObject.h"

#include <vector>

class SoundChannel;
class WorldGame;

extern const RegistryName kxAmbientSoundName;

class kxAmbientSound : public EngineObject<kxAmbientSound, MessageHandler, kxAmbientSoundName>,
                       public SoundListener {
public:
    explicit kxAmbientSound(WorldGame& game);
    // Hands the loop back to the audio device; the device forgets this listener.
    ~kxAmbientSound() override;

    // Finds the files "Audio\Ambient\<name>*.WAV"; exactly one starts the loop. The radii and the
    // position are set before.
    void SetSound(const WString& name);
    // kxUpdate: counts the wait down and, inside the outer radius, starts a one-shot.
    void Update(float dt);
    // A one-shot ended: the next may start after 5 to 10 s.
    void OnSoundFinished() override;

    WorldGame& game;
    SoundChannel* loop = nullptr;
    std::vector<WString> files;
    Vec3 position;
    float timer = 0.0f;
    float innerRadius = 0.0f;
    float outerRadius = 0.0f;
};
