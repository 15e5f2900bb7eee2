#pragma once
// kxLoadSky: the script command that chooses the sky of a mission's world. Pre-cache builds the sky
// (folder "Skies\<name>"), a lens flare and, when weather is on and the device has pixel shader 2.0,
// rain; firing puts sky and flare into the scene and fires the targets. A dedicated server builds
// nothing and takes scene ids where a client adds objects. Main thread.

#include "core/triggers/Trigger.h"

#include <cstdint>

class kxLensFlare;
class kxSky;
class kxWeather;

extern const RegistryName kxLoadSkyName;

class kxLoadSky : public EngineObject<kxLoadSky, kxTrigger, kxLoadSkyName> {
public:
    kxLoadSky();
    // Sky and flare not yet handed to the scene go with the command.
    ~kxLoadSky() override;

    virtual void PreCache();
    // While enabled: forwards; adds the sky and (when the sky has one) the flare, or takes two ids on
    // a server; fires the targets. Each object enters the scene once.
    virtual void Fire(std::uint32_t& value);
    void Save(SerialWriter& writer) override;
    // Rotation above content version 40; the rain settings from 47, older dumps get the old defaults
    // with weather off.
    void Load(SerialReader& reader) override;

    kxSky* sky = nullptr;
    kxLensFlare* flare = nullptr;
    kxWeather* rain = nullptr; // the scene's once made
    WString skyName;
    float Rotation = 0.0f;
    std::uint8_t weather = 0;
    WString Texture;
    WString Shader;
    float Density = 15000.0f;
    float FallMag = 1000.0f;
    float WindMag = 500.0f;
    float Size[2] = {0.0f, 0.0f};
};
