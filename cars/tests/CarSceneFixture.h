#pragma once
// Test support for the car's messages, scene entry and add-ons: a game module without devices over a
// plain scene, a small car definition made in code, cars built from it, an audio device whose channels
// note what they are told, and the game world's halo groups made by hand.

#include "cars/Car.h"
#include "cars/definitions/CarDefinition.h"
#include "cars/tests/TestCarDefinition.h"
#include "core/Engine.h"
#include "core/UpdatePayload.h"
#include "core/audio/AudioDevice.h"
#include "core/audio/SoundChannel.h"
#include "core/audio/SoundRequest.h"
#include "core/objects/HostSpace.h"
#include "game/GameContext.h"
#include "game/GameMLP.h"
#include "game/GameNet.h"
#include "game/tests/NullNetLinks.h"
#include "lighting/effects/ParticleGroup.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

// A channel that notes its state.
class CarNoteChannel : public SoundChannel {
public:
    void SetValue(float v) override { value = v; }
    float GetValue() override { return value; }
    SoundChannel* Clone() override { return nullptr; }
    DecoderStream* GetStream() override { return nullptr; }
    void Play(bool loop) override {
        playing = true;
        looping = loop;
        ++plays;
    }
    void Stop() override {
        playing = false;
        ++stops;
    }
    void Rewind() override {}
    void StopAndRewind() override { Stop(); }
    void SetPitch(float) override {}
    void SetIgnoreTimeScale(bool) override {}
    void SetPriority(float) override {}
    void SetTime(float seconds) override { time = seconds; }
    float GetTime() override { return time; }
    float GetLength() override { return length; }
    bool IsPlaying() override { return playing; }
    void Disable3D() override {}
    void Enable3D() override {}
    void SetPan(float) override {}
    void SetDistances(float minDistance, float maxDistance) override {
        minimum = minDistance;
        maximum = maxDistance;
    }
    void GetDistances(float& outMin, float& outMax) override {
        outMin = minimum;
        outMax = maximum;
    }
    void SetEmitterPosition(const Vec3& p) override { emitter = p; }
    void SetEmitterVelocity(const Vec3&) override {}
    void SetDoppler(bool) override {}
    void CopyDopplerState(SoundChannel* other) override { dopplerFrom = other; }

    WString name;
    float value = 1.0f;
    bool playing = false;
    bool looping = false;
    int plays = 0;
    int stops = 0;
    float time = 0.0f;
    float length = 4.0f;
    float minimum = 0.0f;
    float maximum = 0.0f;
    Vec3 emitter;
    SoundChannel* dopplerFrom = nullptr;
};

// The engine's audio device while it lives.
class CarNoteAudio : public AudioDevice {
public:
    CarNoteAudio() : saved(Engine.audio) { Engine.audio = this; }
    ~CarNoteAudio() override { Engine.audio = saved; }
    bool Init(void*) override { return false; }
    void Update(float) override {}
    void SetMaxVoices(std::int32_t) override {}
    SoundChannel* PlayRequest(SoundRequest* request) override {
        channels.push_back(std::make_unique<CarNoteChannel>());
        channels.back()->name = request->name;
        return channels.back().get();
    }
    void ReleaseChannel(SoundChannel* channel) override { released.push_back(channel); }
    void PlayRequest3D(SoundRequest* request, const Vec3&, float, float, float, SoundListener*) override {
        delete request->stream;
    }
    void PlayRequestAsync(SoundRequest*, float, SoundListener*) override {}
    void ForgetListener(SoundListener*) override {}
    void SetMixing(float) override {}
    void SetTimeScale(float) override {}

    // The channel of a sound whose name ends with `suffix`; null when none.
    CarNoteChannel* Find(const WString& suffix) const {
        for (const auto& channel : channels) {
            if (channel->name.size() >= suffix.size() &&
                channel->name.compare(channel->name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                return channel.get();
            }
        }
        return nullptr;
    }

    AudioDevice* saved;
    std::vector<std::unique_ptr<CarNoteChannel>> channels;
    std::vector<SoundChannel*> released;
};

// The game world's halo groups while it lives (they are made by a drawn world otherwise).
class CarHaloGroups {
public:
    CarHaloGroups() {
        for (std::uint32_t i = 0; i < HALO_GROUP_COUNT; ++i) {
            groups[i] = std::make_unique<kxParticleGroupImpl>(nullptr, nullptr, ParticleSet::BLEND_ADDITIVE);
            HaloGroups[i] = groups[i].get();
        }
    }
    ~CarHaloGroups() {
        for (auto& group : groups) {
            group.reset();
        }
    }
    CarHaloGroups(const CarHaloGroups&) = delete;
    CarHaloGroups& operator=(const CarHaloGroups&) = delete;

    kxParticleGroupImpl& operator[](HaloGroupIndex index) { return *groups[index]; }

private:
    std::unique_ptr<kxParticleGroupImpl> groups[HALO_GROUP_COUNT];
};

class CarSceneFixture : public ::testing::Test {
protected:
    void SetUp() override {
        context.scene = new PlainHostSpace();
        context.game = std::make_unique<GameMLP>(context, u"Maps\\None.KXW", u"Scripts\\Test.kxScript");
        game = context.game.get();
        scene = context.scene;
        definition = TestCarDefinition(u"TestCar");
    }

    // A car of the definition, in no scene yet; the scene owns it once spawned.
    kxCar* MakeCar() {
        ControlBlock controls;
        return new kxCar(game, &definition, &controls);
    }
    kxCar* SpawnCar(std::uint32_t sceneId = 0, const Vec3& position = {}) {
        kxCar* car = MakeCar();
        car->SpawnAt(position, {0.0f, 0.0f, 0.0f, 1.0f}, {}, sceneId);
        return car;
    }
    static void Update(MessageHandler& object, float dt) {
        kxUpdatePayload update{dt};
        object.HandleMessage(kxUpdateName.id, &update, sizeof update, 0);
    }

    // The audio device outlives the game, as the engine's does.
    CarNoteAudio& UseAudio() {
        audio = std::make_unique<CarNoteAudio>();
        return *audio;
    }

    std::unique_ptr<CarNoteAudio> audio;
    kxGameContext context;
    GameMLP* game = nullptr;
    Scene* scene = nullptr;
    CarDefinition definition;
};
