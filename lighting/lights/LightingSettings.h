#pragma once
// kxLightingSettings: the mission script object with the frame renderer's scene-wide lighting values:
// ambient light, fog, lerp fog and reflection colours, the bloom range, repeat counts, colour and
// shaders, and a light intensity. Firing writes them into the renderer of the command's scene (a
// dedicated server only forwards the firing). Main thread.

#include "core/triggers/Trigger.h"
#include "render/VideoResource.h"

#include <cstdint>

class kxFastLighting;

extern const RegistryName kxLightingSettingsName;

class kxLightingSettings : public EngineObject<kxLightingSettings, kxTrigger, kxLightingSettingsName> {
public:
    kxLightingSettings();

    // While enabled: without a video device forwards the firing and stops; else Apply into the
    // renderer of the scene, then the targets fire.
    virtual void Fire(std::uint32_t& value);
    // Writes the values into the renderer; null takes the renderer of the current game's scene, and
    // with none nothing is applied. The water values, the reflection multiplier and the scalar are not
    // used, nor the renderer's colour multiplier touched.
    void Apply(kxFastLighting* renderer);
    void Save(SerialWriter& writer) override;
    // Lerp fog and reflection colours from content version 58, the reflection multiplier from 62, the
    // light intensity from 63. The scalar is not saved.
    void Load(SerialReader& reader) override;

    Colour4 ambient = {0.0f, 0.0f, 0.0f, 1.0f};
    Colour4 fogColour = {1.0f, 1.0f, 1.0f, 1.0f};
    float fogNear = 1000.0f;
    float fogFar = 10000.0f;
    float bloomStart = 0.1f;
    float bloomEnd = 1.5f;
    std::int32_t bloomRepeatX = 1;
    std::int32_t bloomRepeatY = 1;
    Colour4 bloomColour = {1.0f, 1.0f, 1.0f, 1.0f};
    WString bloomShaderX = u"kxGaussianBlur_H.KXS";
    WString bloomShaderY = u"kxGaussianBlur_V.KXS";
    WString bloomFinalShader = u"kxSprite_Add.KXS";
    Colour4 waterColour = {1.0f, 1.0f, 1.0f, 1.0f};
    float water0 = 0.0f;
    float water1 = 1.0f;
    Colour4 lerpFogColour = {0.0f, 0.0f, 0.0f, 0.0f};
    Colour4 reflectionColour = {1.0f, 1.0f, 1.0f, 1.0f};
    Colour4 reflectionMultiplier = {1.0f, 1.0f, 1.0f, 1.0f};
    float scalar = 0.5f;
    float lightIntensity = 1.0f;
};
