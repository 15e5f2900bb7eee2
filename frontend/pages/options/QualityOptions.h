#pragma once
// The graphics-quality, preset, gamma and sound options. Each is a kxConfigFunc whose items name their
// variable; what they add: which list entries the present device can show (kxMenuEnabled), the
// listeners that apply texture quality, gamma, volumes and the music preference at once, and the video
// presets, which run a script of VAR lines. Main thread only.

#include "core/VarTree.h"
#include "frontend/pages/options/ConfigFunc.h"
#include "ui/GameMenuItem.h"

extern const RegistryName kxVideoPresetName;
extern const RegistryName kxTextureQualityName;
extern const RegistryName kxShadowQualityName;
extern const RegistryName kxReflectionQualityName;
extern const RegistryName kxMotionBlurName;
extern const RegistryName kxLightingQualityName;
extern const RegistryName kxCarLightingName;
extern const RegistryName kxFSAAName;
extern const RegistryName kxRefFSAAName;
extern const RegistryName kxPixelDoublingName;
extern const RegistryName kxPostFXName;
extern const RegistryName kxSpecialFXName;
extern const RegistryName kxCarDecalsName;
extern const RegistryName kxSavePhotoName;
extern const RegistryName kxBrightnessName;
extern const RegistryName kxContrastName;
extern const RegistryName kxFXVolumeName;
extern const RegistryName kxMusicVolumeName;
extern const RegistryName kxMusicPreferenceName;

// Whether the entry (by IntName, ignoring case) is shown enabled on the present device.
using EnableRule = bool (*)(const WString& entry);
bool VideoPresetRule(const WString& entry);
bool ShadowQualityRule(const WString& entry);
bool ReflectionQualityRule(const WString& entry);
bool MotionBlurRule(const WString& entry);
bool LightingQualityRule(const WString& entry);
bool CarLightingRule(const WString& entry);
bool PostFXRule(const WString& entry);
bool EveryEntryRule(const WString& entry);

// An option with an enable rule for its entries.
template <typename T, const RegistryName& Name, EnableRule Rule>
class kxRuledOption : public EngineObject<T, kxConfigFunc, Name> {
public:
    kxRuledOption() {
        HandlerTable<T>::Get().FillOnce(
            [](HandlerTable<T>& table) { table.Add(kxMenuEnabledName.id, &kxRuledOption::Enabled); });
    }
    static void Enabled(T& object, void* payload, std::uint32_t size, std::uint32_t flags) {
        DispatchMenuMessage<kxRuledOption, kxMenuEnabled, &kxRuledOption::OnEnabled>(object, payload, size,
                                                                                     flags);
    }
    void OnEnabled(kxMenuEnabled& payload) {
        if (payload.Item != nullptr && !Rule(payload.Item->IntName)) {
            payload.Enabled = 0;
        }
    }
};

// An option with nothing of its own.
template <typename T, const RegistryName& Name>
class kxPlainOption : public EngineObject<T, kxConfigFunc, Name> {};

class kxVideoPreset : public kxRuledOption<kxVideoPreset, kxVideoPresetName, VideoPresetRule> {
public:
    // Runs "Misc\VideoPreset<IntName>.cfg" at once, counts the graphics settings, applies the video
    // mode again, then the base's selection and one more MarkChanged.
    void ApplyValue(kxMenuItemSelectionChanged& payload) override;
};
class kxShadowQuality : public kxRuledOption<kxShadowQuality, kxShadowQualityName, ShadowQualityRule> {};
class kxMotionBlur : public kxRuledOption<kxMotionBlur, kxMotionBlurName, MotionBlurRule> {};
class kxCarLighting : public kxRuledOption<kxCarLighting, kxCarLightingName, CarLightingRule> {};
class kxPostFX : public kxRuledOption<kxPostFX, kxPostFXName, PostFXRule> {};
class kxFSAA : public kxRuledOption<kxFSAA, kxFSAAName, EveryEntryRule> {};
class kxRefFSAA : public kxRuledOption<kxRefFSAA, kxRefFSAAName, EveryEntryRule> {};
class kxSpecialFX : public kxRuledOption<kxSpecialFX, kxSpecialFXName, EveryEntryRule> {};
class kxCarDecals : public kxRuledOption<kxCarDecals, kxCarDecalsName, EveryEntryRule> {};
class kxPixelDoubling : public kxPlainOption<kxPixelDoubling, kxPixelDoublingName> {};
class kxSavePhoto : public kxPlainOption<kxSavePhoto, kxSavePhotoName> {};

class kxReflectionQuality
    : public kxRuledOption<kxReflectionQuality, kxReflectionQualityName, ReflectionQualityRule>,
      public VarListener {
public:
    // Accepts every value and does nothing.
    bool OnChange(const WString& variable, const WString& value) override;
};

class kxLightingQuality : public kxRuledOption<kxLightingQuality, kxLightingQualityName, LightingQualityRule>,
                          public VarListener {
public:
    // Without half-float render targets a non-zero value is set back to "0" and refused.
    bool OnChange(const WString& variable, const WString& value) override;
};

class kxTextureQuality : public kxPlainOption<kxTextureQuality, kxTextureQualityName>, public VarListener {
public:
    // The device's texture quality, when a device exists.
    bool OnChange(const WString& variable, const WString& value) override;
};

// The gamma inputs, both 0.0 until their first change.
struct GammaInputs {
    float brightness = 0.0f;
    float contrast = 0.0f;
};
GammaInputs& Gamma();

class kxBrightness : public kxPlainOption<kxBrightness, kxBrightnessName>, public VarListener {
public:
    // brightness = value / 5, then the device's gamma ramp.
    bool OnChange(const WString& variable, const WString& value) override;
};

class kxContrast : public kxPlainOption<kxContrast, kxContrastName>, public VarListener {
public:
    // contrast = value / 5, then the device's gamma ramp.
    bool OnChange(const WString& variable, const WString& value) override;
};

class kxFXVolume : public kxPlainOption<kxFXVolume, kxFXVolumeName>, public VarListener {
public:
    // The effects group and the engine's own group take the value.
    bool OnChange(const WString& variable, const WString& value) override;
};

class kxMusicVolume : public kxPlainOption<kxMusicVolume, kxMusicVolumeName>, public VarListener {
public:
    bool OnChange(const WString& variable, const WString& value) override;
};

class kxMusicPreference : public kxPlainOption<kxMusicPreference, kxMusicPreferenceName>, public VarListener {
public:
    // Stops the music; the players then start what the new preference asks for.
    bool OnChange(const WString& variable, const WString& value) override;
};

// The one object of each (the brightness and contrast options are made by the loader).
kxVideoPreset& VideoPresetFunc();
kxTextureQuality& TextureQualityFunc();
kxShadowQuality& ShadowQualityFunc();
kxReflectionQuality& ReflectionQualityFunc();
kxMotionBlur& MotionBlurFunc();
kxLightingQuality& LightingQualityFunc();
kxCarLighting& CarLightingFunc();
kxFSAA& FSAAFunc();
kxRefFSAA& RefFSAAFunc();
kxPixelDoubling& PixelDoublingFunc();
kxPostFX& PostFXFunc();
kxSpecialFX& SpecialFXFunc();
kxCarDecals& CarDecalsFunc();
kxSavePhoto& SavePhotoFunc();
kxFXVolume& FXVolumeFunc();
kxMusicVolume& MusicVolumeFunc();
kxMusicPreference& MusicPreferenceFunc();
