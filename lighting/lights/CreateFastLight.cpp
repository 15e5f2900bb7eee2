/*
 * Runs a script command that drops a configured light into a scene. One template light holds the
 * settings: messages move it, Save and Load stream its fields, and firing adds a copy of it to the
 * owner before the targets run. The class's handler table connects incoming messages to these
 * methods. Save and Load must keep the same field order, because Load knows a value only by its
 * place in the stream.
 */
#include "lighting/lights/CreateFastLight.h"

#include "core/objects/CreatableClasses.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "lighting/lights/LightCommand.h"
#include "platform/win32/Time.h"
#include "render/TriggerRender.h"

#include <bit>

const RegistryName kxCreateFastLightName("kxCreateFastLight");

namespace {

// Keeps the bit pattern, so negative values survive the unsigned stream: TYPE_NONE, -1, is stored
// as 0xFFFFFFFF and Signed turns it back into -1.
std::uint32_t Word(std::int32_t value) {
    return static_cast<std::uint32_t>(value);
}

std::int32_t Signed(std::uint32_t word) {
    return static_cast<std::int32_t>(word);
}

} // namespace

kxCreateFastLight::kxCreateFastLight() {
    HandlerTable<kxCreateFastLight>::Get().FillOnce([](HandlerTable<kxCreateFastLight>& table) {
        table.Add(kxTriggerPreCacheName.id, PlainHandler<kxCreateFastLight, &kxCreateFastLight::PreCache>);
        table.Add(kxTriggerMessageName.id,
                  SizedHandler<kxCreateFastLight, std::uint32_t, &kxCreateFastLight::Fire>);
        table.Add(kxGetTriggerTargetName.id,
                  PlainHandler<kxCreateFastLight, &kxCreateFastLight::TargetQuery>);
        table.Add(kxSetOrientationName.id,
                  SizedHandler<kxCreateFastLight, kxSetOrientation, &kxCreateFastLight::SetOrientation>);
        table.Add(kxTriggerRenderName.id,
                  SizedHandler<kxCreateFastLight, kxTriggerRender, &kxCreateFastLight::Draw>);
    });
    // This stamp is only a starting value: Load replaces it from version 54 on, while an older
    // stream leaves the one taken here.
    win32::LARGE_INTEGER now{};
    win32::QueryPerformanceCounter(&now);
    light.creationTime = now.QuadPart;
}

void kxCreateFastLight::Fire(std::uint32_t&) {
    // Without a device the targets are skipped too, whereas a missing owner below skips only the
    // copy and still fires them.
    if (LightDevice() == nullptr) {
        return;
    }
    if (owner != nullptr) {
        // The copy has no shaders yet and shares the template's creation time, so repeated firings
        // give several lights with the same stamp.
        auto* made = new kxFastLight(light);
        owner->Add(made);
        made->TurnOn();
    }
    FireTargets(0);
}

// The template's camera and constants stay stale after this. Draw refreshes them itself; a fired
// copy carries them as they are until its own UpdateView or BuildShaders runs.
void kxCreateFastLight::SetOrientation(kxSetOrientation& placement) {
    light.position = placement.position;
    light.rotation = placement.rotation;
}

void kxCreateFastLight::Draw(kxTriggerRender& render) {
    if (render.passIndex != PASS_EDITOR) {
        return;
    }
    // SetOrientation and Load write plain fields, so the camera has to be rebuilt before its
    // volume is drawn.
    light.UpdateView();
    DrawViewVolume(light.camera, {1.0f, 1.0f, 1.0f, 1.0f});
}

void kxCreateFastLight::Save(SerialWriter& writer) {
    writer.PutSwapped(Word(light.type));
    writer.PutSwapped(Word(light.volume));
    writer.WriteVec3(light.position);
    for (float value : {light.rotation.x, light.rotation.y, light.rotation.z, light.rotation.w}) {
        writer.PutSwappedFloat(value);
    }
    for (float value : light.diffuse) {
        writer.PutSwappedFloat(value);
    }
    for (float value : light.specular) {
        writer.PutSwappedFloat(value);
    }
    writer.PutSwapped(Word(light.shadowMode));
    writer.PutSwapped(Word(light.shadowWidth));
    writer.PutSwapped(Word(light.shadowHeight));
    writer.PutSwapped(Word(light.dynamicShadows));
    writer.PutSwapped(Word(light.positional));
    writer.PutSwappedFloat(light.innerAngle);
    writer.PutSwappedFloat(light.outerAngle);
    writer.PutSwappedFloat(light.zNear);
    writer.PutSwappedFloat(light.zFar);
    writer.PutSwappedFloat(light.orthoWidth);
    writer.PutSwappedFloat(light.orthoHeight);
    writer.PutSwappedFloat(light.zScale);
    writer.PutSwappedFloat(light.zBias);
    writer.PutSwappedFloat(light.fogIntensity);
    writer.PutSwappedFloat(light.fogFalloff);
    writer.WriteString(light.shaderName);
    // Stored as two 32-bit words, low one first: 0x0000000500000007 is written as 7, then 5. Load
    // joins them in that order.
    const auto time = std::bit_cast<std::uint64_t>(light.creationTime);
    writer.PutSwapped(static_cast<std::uint32_t>(time & 0xFFFFFFFFu));
    writer.PutSwapped(static_cast<std::uint32_t>(time >> 32));
    kxTrigger::Save(writer);
}

void kxCreateFastLight::Load(SerialReader& reader) {
    // Fields a stream lacks keep their current values. Version 52, for example, has both dropped
    // strings and the fog falloff, but neither the ortho block nor a creation time.
    const std::uint32_t version = reader.dataRevision;
    WString dropped;
    light.type = Signed(reader.ReadU32());
    light.volume = Signed(reader.ReadU32());
    reader.ReadVec3(light.position);
    light.rotation.x = reader.ReadF32();
    light.rotation.y = reader.ReadF32();
    light.rotation.z = reader.ReadF32();
    light.rotation.w = reader.ReadF32();
    for (float& value : light.diffuse) {
        value = reader.ReadF32();
    }
    for (float& value : light.specular) {
        value = reader.ReadF32();
    }
    light.shadowMode = Signed(reader.ReadU32());
    light.shadowWidth = Signed(reader.ReadU32());
    light.shadowHeight = Signed(reader.ReadU32());
    light.dynamicShadows = Signed(reader.ReadU32());
    light.positional = Signed(reader.ReadU32());
    light.innerAngle = reader.ReadF32();
    light.outerAngle = reader.ReadF32();
    // The string is unused but must still be consumed, or zNear would be read from its bytes.
    if (version < 55) {
        reader.ReadString(dropped);
    }
    light.zNear = reader.ReadF32();
    light.zFar = reader.ReadF32();
    if (version < 55) {
        reader.ReadString(dropped);
    }
    if (version >= 56) {
        light.orthoWidth = reader.ReadF32();
        light.orthoHeight = reader.ReadF32();
        light.zScale = reader.ReadF32();
        light.zBias = reader.ReadF32();
    }
    light.fogIntensity = reader.ReadF32();
    if (version >= 51) {
        light.fogFalloff = reader.ReadF32();
    }
    reader.ReadString(light.shaderName);
    if (version >= 54) {
        const std::uint64_t low = reader.ReadU32();
        const std::uint64_t high = reader.ReadU32();
        light.creationTime = std::bit_cast<std::int64_t>(low | (high << 32));
    }
    // The base part comes last, as in Save.
    kxTrigger::Load(reader);
}
