/*
 * Decides which option entries can be used here and passes changed values on to the engine. The
 * rule functions judge one entry at a time, mostly by what the video device can do and by whether
 * LightingQuality is on. The OnChange handlers send a new value to the device, the volume groups
 * or the music players, and their result says whether the value is accepted. Brightness and
 * contrast meet in one shared pair of gamma inputs, because the device takes both together.
 */
#include "frontend/pages/options/QualityOptions.h"

#include "core/Engine.h"
#include "core/Format.h"
#include "core/audio/VolumeGroup.h"
#include "core/console/CommandQueue.h"
#include "render/VideoDevice.h"
#include "render/VideoMode.h"
#include "triggers/PlayMusic.h"
#include "world/WorldHooks.h"

const RegistryName kxVideoPresetName("kxVideoPreset");
const RegistryName kxTextureQualityName("kxTextureQuality");
const RegistryName kxShadowQualityName("kxShadowQuality");
const RegistryName kxReflectionQualityName("kxReflectionQuality");
const RegistryName kxMotionBlurName("kxMotionBlur");
const RegistryName kxLightingQualityName("kxLightingQuality");
const RegistryName kxCarLightingName("kxCarLighting");
const RegistryName kxFSAAName("kxFSAA");
const RegistryName kxRefFSAAName("kxRefFSAA");
const RegistryName kxPixelDoublingName("kxPixelDoubling");
const RegistryName kxPostFXName("kxPostFX");
const RegistryName kxSpecialFXName("kxSpecialFX");
const RegistryName kxCarDecalsName("kxCarDecals");
const RegistryName kxSavePhotoName("kxSavePhoto");
const RegistryName kxBrightnessName("kxBrightness");
const RegistryName kxContrastName("kxContrast");
const RegistryName kxFXVolumeName("kxFXVolume");
const RegistryName kxMusicVolumeName("kxMusicVolume");
const RegistryName kxMusicPreferenceName("kxMusicPreference");

namespace {

VideoDevice* Device() {
    // The cast checks nothing, so Engine.video must be a VideoDevice or null, and callers have to
    // allow for null.
    return static_cast<VideoDevice*>(Engine.video);
}

std::int32_t PixelShaderLevel() {
    // Without a device the level is 0, so the rules that ask for a minimum level refuse.
    return Device() != nullptr ? Device()->pixelShaderLevel : 0;
}

bool HasFloat16Targets() {
    return Device() != nullptr && (Device()->deviceFlags & VideoDevice::DEVICE_FLOAT16_TARGETS) != 0;
}

bool LightingOn() {
    // An unset variable counts as lighting off.
    return ConsoleVariables.Get(u"LightingQuality").isSet &&
           ToInt(ConsoleVariables.Get(u"LightingQuality").value) != 0;
}

void ApplyGamma() {
    // Without a device the inputs are still stored, and the next change made with a device present
    // sends both.
    if (VideoDevice* device = Device()) {
        device->SetGamma(Gamma().brightness, Gamma().contrast);
    }
}

} // namespace

bool VideoPresetRule(const WString& entry) {
    // A negative entry such as "-1" is refused; "0" and above pass.
    return ToInt(entry) >= 0;
}

bool ShadowQualityRule(const WString& entry) {
    if (EqualsNoCase(entry, u"1")) {
        return LightingOn();
    }
    if (EqualsNoCase(entry, u"2")) {
        // Entry "2" needs lighting and large textures: a device limited to a width of 2048 still
        // gets "1" when lighting is on, but not "2".
        return LightingOn() && Device() != nullptr && Device()->maxTextureWidth >= 4096;
    }
    return true;
}

bool ReflectionQualityRule(const WString& entry) {
    // The three entries share one requirement. Any other entry, such as "0", passes even without a
    // device.
    if (EqualsNoCase(entry, u"1") || EqualsNoCase(entry, u"2") || EqualsNoCase(entry, u"3")) {
        return PixelShaderLevel() >= 11;
    }
    return true;
}

bool MotionBlurRule(const WString& entry) {
    // Stricter than the reflections: a device at level 11 passes there but is refused entry "1"
    // here.
    return EqualsNoCase(entry, u"1") ? PixelShaderLevel() >= 14 : true;
}

bool LightingQualityRule(const WString& entry) {
    // OnChange of kxLightingQuality makes the same test, which covers values that do not come from
    // a list entry.
    return EqualsNoCase(entry, u"1") ? HasFloat16Targets() : true;
}

bool CarLightingRule(const WString& entry) {
    // Unlike the rules above, an unknown entry does not pass by default: everything but "0" needs
    // lighting.
    return EqualsNoCase(entry, u"0") || LightingOn();
}

bool PostFXRule(const WString&) {
    // The entry is ignored, so below level 14 every entry is refused, "0" included.
    return PixelShaderLevel() >= 14;
}

bool EveryEntryRule(const WString&) {
    return true;
}

void kxVideoPreset::ApplyValue(kxMenuItemSelectionChanged& payload) {
    if (payload.List == nullptr || payload.NewItem == nullptr) {
        return;
    }
    // The preset's file runs before the video mode is applied, so that the mode is applied with
    // the preset's values. An item whose IntName is "2" runs "Misc\VideoPreset2.cfg".
    ExecuteCommandFile(FormatW(u"Misc\\VideoPreset%s.cfg", payload.NewItem->IntName), true);
    ++GraphicsSettingsCounter();
    ApplyCurrentVideoMode();
    kxConfigFunc::ApplyValue(payload);
    ConfigChanged().MarkChanged();
}

bool kxReflectionQuality::OnChange(const WString&, const WString&) {
    return true;
}

bool kxLightingQuality::OnChange(const WString& variable, const WString& value) {
    // Zero is accepted on any device. This also keeps the Set below from looping: if it notifies
    // this listener again, the value "0" fails the test and is accepted at once.
    if (!HasFloat16Targets() && ToInt(value) != 0) {
        ConsoleVariables.Set(variable, u"0");
        // The false refuses the value that was asked for, after the zero has taken its place.
        return false;
    }
    return true;
}

bool kxTextureQuality::OnChange(const WString&, const WString& value) {
    if (VideoDevice* device = Device()) {
        device->SetTextureQuality(static_cast<std::uint32_t>(ToInt(value)));
    }
    return true;
}

GammaInputs& Gamma() {
    // One pair for both listeners: each changes its own member, and ApplyGamma sends the two
    // together.
    static GammaInputs inputs;
    return inputs;
}

bool kxBrightness::OnChange(const WString&, const WString& value) {
    // The option's scale is five times the device's: 5 gives 1.0 and 7.5 gives 1.5.
    Gamma().brightness = ToFloat(value) / 5.0f;
    ApplyGamma();
    return true;
}

bool kxContrast::OnChange(const WString&, const WString& value) {
    // The same scale as the brightness, so 5 is 1.0 here too.
    Gamma().contrast = ToFloat(value) / 5.0f;
    ApplyGamma();
    return true;
}

bool kxFXVolume::OnChange(const WString&, const WString& value) {
    const float volume = ToFloat(value);
    // Both groups get the same value, so the effects option moves them together; the music has its
    // own group and is not touched.
    MainVolumeGroup.SetValue(volume);
    Engine.masterVolumeGroup.SetValue(volume);
    return true;
}

bool kxMusicVolume::OnChange(const WString&, const WString& value) {
    MusicVolumeGroup.SetValue(ToFloat(value));
    return true;
}

bool kxMusicPreference::OnChange(const WString&, const WString&) {
    // The new value is not read here: whatever it is, the playing music is stopped first and the
    // players are reloaded after that.
    kxPlayMusic::StopMusic();
    ReloadMusicPlayers();
    return true;
}

namespace {

// The one object of an option class.
template <typename T>
T& OptionObject() {
    // One object for each T, made at the first call. Every later call gives the same address, so a
    // pointer registered once stays valid until exit.
    static T function;
    return function;
}

} // namespace

// OptionObject is local to this file, so other files reach the objects through these accessors,
// and a new option class needs one too. Brightness and contrast have none, because the
// registration makes those two itself.
kxVideoPreset& VideoPresetFunc() {
    return OptionObject<kxVideoPreset>();
}

kxTextureQuality& TextureQualityFunc() {
    return OptionObject<kxTextureQuality>();
}

kxShadowQuality& ShadowQualityFunc() {
    return OptionObject<kxShadowQuality>();
}

kxReflectionQuality& ReflectionQualityFunc() {
    return OptionObject<kxReflectionQuality>();
}

kxMotionBlur& MotionBlurFunc() {
    return OptionObject<kxMotionBlur>();
}

kxLightingQuality& LightingQualityFunc() {
    return OptionObject<kxLightingQuality>();
}

kxCarLighting& CarLightingFunc() {
    return OptionObject<kxCarLighting>();
}

kxFSAA& FSAAFunc() {
    return OptionObject<kxFSAA>();
}

kxRefFSAA& RefFSAAFunc() {
    return OptionObject<kxRefFSAA>();
}

kxPixelDoubling& PixelDoublingFunc() {
    return OptionObject<kxPixelDoubling>();
}

kxPostFX& PostFXFunc() {
    return OptionObject<kxPostFX>();
}

kxSpecialFX& SpecialFXFunc() {
    return OptionObject<kxSpecialFX>();
}

kxCarDecals& CarDecalsFunc() {
    return OptionObject<kxCarDecals>();
}

kxSavePhoto& SavePhotoFunc() {
    return OptionObject<kxSavePhoto>();
}

kxFXVolume& FXVolumeFunc() {
    return OptionObject<kxFXVolume>();
}

kxMusicVolume& MusicVolumeFunc() {
    return OptionObject<kxMusicVolume>();
}

kxMusicPreference& MusicPreferenceFunc() {
    return OptionObject<kxMusicPreference>();
}
