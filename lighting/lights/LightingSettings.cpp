/*
 * Carries a mission's scene-wide lighting values from the content stream into the frame renderer.
 * Load fills the fields, Fire picks the renderer of the owning scene, and Apply copies the values
 * over, multiplying most colours by their intensity on the way. The renderer holds copies, so a
 * field changed later has no effect there until Apply runs again. Save and Load must keep the same
 * field order, because the stream carries no field names.
 */
#include "lighting/lights/LightingSettings.h"

#include "core/objects/CreatableClasses.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "lighting/effects/PostEffects.h"
#include "lighting/lights/LightCommand.h"
#include "lighting/renderer/FastLighting.h"

const RegistryName kxLightingSettingsName("kxLightingSettings");

namespace {

void WriteColour(SerialWriter& writer, const Colour4& colour) {
    for (float value : colour) {
        writer.PutSwappedFloat(value);
    }
}

void ReadColour(SerialReader& reader, Colour4& colour) {
    for (float& value : colour) {
        value = reader.ReadF32();
    }
}

// Red, green and blue times the intensity, then the intensity squared.
Colour4 Scaled(const Colour4& colour) {
    // The fourth component is the intensity and scales itself too: {1, 0.5, 0, 0.5} becomes {0.5,
    // 0.25, 0, 0.25}.
    const float intensity = colour[3];
    return {colour[0] * intensity, colour[1] * intensity, colour[2] * intensity, intensity * intensity};
}

} // namespace

kxLightingSettings::kxLightingSettings() {
    HandlerTable<kxLightingSettings>::Get().FillOnce([](HandlerTable<kxLightingSettings>& table) {
        table.Add(kxTriggerMessageName.id,
                  SizedHandler<kxLightingSettings, std::uint32_t, &kxLightingSettings::Fire>);
    });
}

// A disabled command neither applies, forwards nor fires its targets. Without a device the targets
// are not fired here either, since the method returns right after NetForward.
void kxLightingSettings::Fire(std::uint32_t& value) {
    if (enabled == 0) {
        return;
    }
    if (LightDevice() == nullptr) {
        NetForward(value);
        return;
    }
    // A null result is allowed here: Apply then tries the current game's scene, and the targets
    // fire even if no renderer is found.
    Apply(FindFrameRenderer(owner));
    FireTargets(0);
}

void kxLightingSettings::Apply(kxFastLighting* renderer) {
    if (renderer == nullptr) {
        renderer = FindFrameRenderer(CurrentGameScene());
    }
    if (renderer == nullptr) {
        return;
    }
    // Ambient does not go through Scaled: its colour is multiplied by the intensity in the same
    // way, but the fourth component is fixed at 1 instead of being squared.
    renderer->ambient = {ambient[0] * ambient[3], ambient[1] * ambient[3], ambient[2] * ambient[3], 1.0f};
    renderer->bloomStart = bloomStart;
    renderer->bloomEnd = bloomEnd;
    renderer->bloomPasses = bloomRepeatX;
    renderer->bloomSetting = bloomRepeatY;
    renderer->bloomColour = Scaled(bloomColour);
    renderer->fogNear = fogNear;
    renderer->fogFar = fogFar;
    renderer->fogColour = Scaled(fogColour);
    // Copied as it stands, without the intensity scaling that the fog, bloom and reflection
    // colours get.
    renderer->lerpFogColour = lerpFogColour;
    renderer->reflectionColour = Scaled(reflectionColour);
    renderer->lightingValue = lightIntensity;
    renderer->LoadPostShaders({bloomShaderX, bloomShaderY}, bloomFinalShader);
}

// Writes every saved field whatever the revision, which is the layout Load expects from revision
// 63 on. A new field needs a matching read at the same place, behind its own revision test.
void kxLightingSettings::Save(SerialWriter& writer) {
    WriteColour(writer, ambient);
    WriteColour(writer, fogColour);
    writer.PutSwappedFloat(fogNear);
    writer.PutSwappedFloat(fogFar);
    WriteColour(writer, bloomColour);
    writer.PutSwappedFloat(bloomStart);
    writer.PutSwappedFloat(bloomEnd);
    writer.PutSwapped(static_cast<std::uint32_t>(bloomRepeatX));
    writer.PutSwapped(static_cast<std::uint32_t>(bloomRepeatY));
    writer.WriteString(bloomShaderX);
    writer.WriteString(bloomShaderY);
    writer.WriteString(bloomFinalShader);
    WriteColour(writer, waterColour);
    writer.PutSwappedFloat(water0);
    writer.PutSwappedFloat(water1);
    WriteColour(writer, lerpFogColour);
    WriteColour(writer, reflectionColour);
    WriteColour(writer, reflectionMultiplier);
    writer.PutSwappedFloat(lightIntensity);
    kxTrigger::Save(writer);
}

void kxLightingSettings::Load(SerialReader& reader) {
    // Each test below guards fields that older streams lack. Reading them anyway would consume the
    // bytes of the base trigger data that follows. A skipped field keeps the value it had before
    // the load, which is the default for a new object.
    const std::uint32_t version = reader.dataRevision;
    ReadColour(reader, ambient);
    ReadColour(reader, fogColour);
    fogNear = reader.ReadF32();
    fogFar = reader.ReadF32();
    ReadColour(reader, bloomColour);
    bloomStart = reader.ReadF32();
    bloomEnd = reader.ReadF32();
    bloomRepeatX = static_cast<std::int32_t>(reader.ReadU32());
    bloomRepeatY = static_cast<std::int32_t>(reader.ReadU32());
    reader.ReadString(bloomShaderX);
    reader.ReadString(bloomShaderY);
    reader.ReadString(bloomFinalShader);
    ReadColour(reader, waterColour);
    water0 = reader.ReadF32();
    water1 = reader.ReadF32();
    if (version >= 58) {
        ReadColour(reader, lerpFogColour);
        ReadColour(reader, reflectionColour);
    }
    if (version >= 62) {
        ReadColour(reader, reflectionMultiplier);
    }
    if (version >= 63) {
        lightIntensity = reader.ReadF32();
    }
    // The base part comes last, as in Save, so all fields of this class must have been consumed by
    // now.
    kxTrigger::Load(reader);
}
