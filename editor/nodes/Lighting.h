#pragma once
// The node types of the sky, the lights and the lighting: Load Sky, Spotlight, Fast Light, Global
// lighting, Lighting Settings and Post effect. The light and lighting nodes edit their values in
// modeless windows while the game runs, and the values reach the running game at once.

#include "editor/EditNodeClass.h"
#include "editor/nodes/NodeKit.h"
#include "game/GameMLP.h"
#include "lighting/effects/LoadSky.h"
#include "lighting/effects/PostEffects.h"
#include "lighting/lights/CreateFastLight.h"
#include "lighting/lights/GlobalLighting.h"
#include "lighting/lights/LightingSettings.h"
#include "lighting/lights/SpotLight.h"

#include <cstdint>
#include <vector>

struct RenderPassContext;
struct kxTriggerOrientation;

extern const EditClassInfo kxEditLoadSkyClass;
extern const EditClassInfo kxEditSpotLightClass;
extern const EditClassInfo kxEditFastLightClass;
extern const EditClassInfo kxEditGlobalLightingClass;
extern const EditClassInfo kxEditLightingSettingsClass;
extern const EditClassInfo kxEditCreatePostEffectClass;

class SpotLightWindow;
class FastLightWindow;
class GlobalLightingWindow;
class LightingSettingsWindow;

inline constexpr float LIGHT_PI = 3.1415927f;

class kxEditLoadSky : public EditNodeClass<kxEditLoadSky, kxLoadSky, kxEditLoadSkyClass> {
public:
    kxEditLoadSky();
    // The copy builds its own sky, flare and rain at pre-cache: the source's stay the source's.
    kxEditLoadSky(const kxEditLoadSky& source);
    void UpdateCaption();
    // "Load Sky": the rotation in degrees; an untouched field keeps its value.
    bool Settings(mfc::CWnd* parent) override;
};

class kxEditCreatePostEffect
    : public EditNodeClass<kxEditCreatePostEffect, kxCreatePostEffect, kxEditCreatePostEffectClass> {
public:
    kxEditCreatePostEffect();
    static void AddOwnHandlers(Table& table);
    void UpdateCaption();
    // "Bloom" sets 0, "Cartoon" 1, any other text keeps the kind.
    bool Settings(mfc::CWnd* parent) override;
};

class kxEditSpotLight : public EditNodeClass<kxEditSpotLight, kxCreateSpotLight, kxEditSpotLightClass> {
public:
    kxEditSpotLight();
    kxEditSpotLight(const kxEditSpotLight& source);
    // Leaves its window; a window left without nodes closes.
    ~kxEditSpotLight() override;
    static void AddOwnHandlers(Table& table);
    void UpdateCaption();
    // One window for every free spot light of the pending list, which is emptied.
    bool OpenSettings(mfc::CWnd* parent, std::vector<GraphNode*>& pending) override;
    void OnSendOrientation(kxTriggerSendOrientation& placement);
    void OnTriggerOrientation(kxTriggerOrientation& answer);

    SpotLightWindow* window = nullptr;
};

class kxEditFastLight : public EditNodeClass<kxEditFastLight, kxCreateFastLight, kxEditFastLightClass> {
public:
    kxEditFastLight();
    kxEditFastLight(const kxEditFastLight& source);
    ~kxEditFastLight() override;
    static void AddOwnHandlers(Table& table);
    void UpdateCaption();
    bool OpenSettings(mfc::CWnd* parent, std::vector<GraphNode*>& pending) override;
    // A new creation time: a pasted copy drives none of its source's lights.
    void AfterClone() override;
    void OnSendOrientation(kxTriggerSendOrientation& placement);
    void OnTriggerOrientation(kxTriggerOrientation& answer);
    // The running game's lights made from this template get its values.
    void UpdateLiveLights();

    FastLightWindow* window = nullptr;
};

class kxEditGlobalLighting
    : public EditNodeClass<kxEditGlobalLighting, kxGlobalLighting, kxEditGlobalLightingClass> {
public:
    kxEditGlobalLighting();
    kxEditGlobalLighting(const kxEditGlobalLighting& source);
    // Closes its windows first.
    ~kxEditGlobalLighting() override;
    static void AddOwnHandlers(Table& table);
    void UpdateCaption();
    bool Settings(mfc::CWnd* parent) override;
    // The current light takes the placement; the shadow map is drawn again.
    void OnSendOrientation(kxTriggerSendOrientation& placement);
    void OnTriggerOrientation(kxTriggerOrientation& answer);
    // With show set, pass 16 and technique key 0: the global shadow map at (0, 0), 128 x 128.
    void OnRender(RenderPassContext& context);
    // RenderShadow inside the device's begin and end of scene (nothing without a device).
    void RedrawShadow(bool flag);

    std::vector<GlobalLightingWindow*> windows;
};

class kxEditLightingSettings
    : public EditNodeClass<kxEditLightingSettings, kxLightingSettings, kxEditLightingSettingsClass> {
public:
    // From the current global lighting's ambient and the current sky's fog and water.
    kxEditLightingSettings();
    kxEditLightingSettings(const kxEditLightingSettings& source);
    // Closes its windows first.
    ~kxEditLightingSettings() override;
    static void AddOwnHandlers(Table& table);
    void UpdateCaption();
    // A new window at every call.
    bool Settings(mfc::CWnd* parent) override;

    std::vector<LightingSettingsWindow*> windows;
};

// Colour dialogs of the lighting-settings windows still open.
extern int OpenColourDialogCount;
// A colour component as the colour dialog's byte: x 255 cut toward zero, its low eight bits.
std::uint8_t ColourByte(float component);
// The colour dialog, modal to the parent, on red, green and blue; true when confirmed, which stores
// the choice in place.
bool ChooseColour(float* rgb, mfc::CWnd* parent);
// ChooseColour, counted in OpenColourDialogCount while it is open.
void PickColour(float* rgb, mfc::CWnd* parent);

// Gives the palette entries of these types their tools.
void RegisterLightingTools();
