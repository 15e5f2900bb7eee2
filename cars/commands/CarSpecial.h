#pragma once
// A car's special add-on: a horn, or for a car with police-light points a siren with flashing lights.
// The car's scene entry makes one, attaches it and enters it into the scene; it is switched only by
// kxSpecialMessage, which its SetInput sends to itself so that inputs, scripts and peers switch it
// alike. The car releases it at scene exit. Main thread.

#include "core/Math.h"
#include "core/objects/EngineObject.h"

#include <cstdint>
#include <memory>
#include <vector>

class ParticleSet;
class SoundChannel;
class VideoResource;
class kxCar;
class kxFastLight;

extern const RegistryName kxCarSpecialName;
extern const RegistryName kxCarSpecialImplName;
extern const RegistryName kxCarHornName;
extern const RegistryName kxCarCopName;
extern const RegistryName kxSpecialMessageName;

// Switches an add-on: 1 on, anything else off.
struct kxSpecialMessage {
    explicit kxSpecialMessage(std::uint8_t state = 0);

    std::uint8_t on = 0;
};
static_assert(sizeof(kxSpecialMessage) == 1);

// The abstract add-on.
class kxCarSpecial : public EngineObject<kxCarSpecial, MessageHandler, kxCarSpecialName> {
public:
    // The car the add-on belongs to; flag is not read.
    virtual void Attach(kxCar* car, std::uint32_t flag) = 0;
    // The horn control this frame: held, and pressed in this frame.
    virtual void SetInput(bool held, bool pressed) = 0;
    virtual void SwitchOn() = 0;
    virtual void SwitchOff() = 0;
    // Byte 1 switches on, any other value off.
    virtual void OnSpecialMessage(const kxSpecialMessage& message) = 0;
};

// The add-on that does nothing but take kxSpecialMessage.
class kxCarSpecialImpl : public EngineObject<kxCarSpecialImpl, kxCarSpecial, kxCarSpecialImplName> {
public:
    kxCarSpecialImpl();

    void Attach(kxCar* attached, std::uint32_t flag) override;
    void SetInput(bool held, bool pressed) override;
    void SwitchOn() override {}
    void SwitchOff() override {}
    void OnSpecialMessage(const kxSpecialMessage& message) override;

    kxCar* car = nullptr; // not owned
    std::uint8_t on = 0;
};

// On while the horn control is held.
class kxCarHorn : public EngineObject<kxCarHorn, kxCarSpecialImpl, kxCarHornName> {
public:
    static constexpr float MIN_DISTANCE = 500.0f;
    static constexpr float MAX_DISTANCE = 1000.0f;

    // Starts the horn sound by name when there is an audio device (not yet playing).
    explicit kxCarHorn(const WString& soundName);
    // Stops the channel and hands it back.
    ~kxCarHorn() override;
    kxCarHorn(const kxCarHorn&) = delete;
    kxCarHorn& operator=(const kxCarHorn&) = delete;

    // A null car switches the horn off.
    void Attach(kxCar* attached, std::uint32_t flag) override;
    // Sends on when held and off, off when released and on.
    void SetInput(bool held, bool pressed) override;
    void SwitchOn() override;
    void SwitchOff() override;
    // kxUpdate: the channel takes the car's first engine sound's Doppler state and follows the car.
    virtual void Update(float dt);

    SoundChannel* channel = nullptr; // null without an audio device
};

// One flashing point of a police car.
struct CopLightRecord {
    float phase = 0.0f;
    ParticleSet* halo = nullptr;         // of the red or blue cop halo group; null without one
    std::uint32_t group = 0;             // HaloGroupIndex of the halo's group
    Vec3 offset;                         // in the car's frame
    std::vector<kxFastLight*> carLights; // the car's own lights that flash with the point
};

// A siren that each press toggles, with flashing halos and lights.
class kxCarCop : public EngineObject<kxCarCop, kxCarSpecialImpl, kxCarCopName> {
public:
    static constexpr float MIN_DISTANCE = 1000.0f;
    static constexpr float MAX_DISTANCE = 2500.0f;

    // The siren sound as the horn's; two empty records until attached.
    explicit kxCarCop(const WString& soundName);
    // The halos go back to their groups; the channel is stopped and handed back.
    ~kxCarCop() override;
    kxCarCop(const kxCarCop&) = delete;
    kxCarCop& operator=(const kxCarCop&) = delete;

    // Loads the cop halo textures and makes one record per police-light point of the car's
    // definition, with the car's lights named "CopLight2" (red) or "CopLight1" (blue). A null car
    // switches off.
    void Attach(kxCar* attached, std::uint32_t flag) override;
    // Each press toggles.
    void SetInput(bool held, bool pressed) override;
    // Starts the siren looping at a random point of its sound; the phases start there too.
    void SwitchOn() override;
    void SwitchOff() override;
    // kxUpdate: phases, the wreck switch-off, the fade, the siren's place, and the halos and lights
    // while the car is seen in the main view.
    virtual void Update(float dt);
    // kxRender: nothing.
    virtual void Render() {}

    SoundChannel* channel = nullptr; // null without an audio device
    float level = 0.0f;              // 0 to 1
    std::vector<CopLightRecord> lightRecords;
    std::unique_ptr<VideoResource> redTexture; // null without a video device
    std::unique_ptr<VideoResource> blueTexture;

private:
    void ReleaseHalos();
};

// Send kxSpecialMessage {1} or {0} to an add-on; nothing for null.
void SendSpecialOn(MessageHandler* special);
void SendSpecialOff(MessageHandler* special);
