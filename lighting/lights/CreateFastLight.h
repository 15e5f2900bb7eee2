#pragma once
// kxCreateFastLight: the script command that places a fast light. It holds a template light; each
// firing adds a switched-on copy of it to the command's scene (with a video device) and fires the
// command's targets. Its creation time, taken from the performance counter when the command is made
// and kept in saved missions, is what the editor finds the command's live lights by. Main thread.

#include "core/triggers/Trigger.h"
#include "lighting/lights/FastLight.h"

#include <cstdint>

struct kxSetOrientation;
struct kxTriggerRender;

extern const RegistryName kxCreateFastLightName;

class kxCreateFastLight : public EngineObject<kxCreateFastLight, kxTrigger, kxCreateFastLightName> {
public:
    // The editor's frustum lines are drawn in this pass.
    static constexpr std::uint32_t PASS_EDITOR = 25;

    kxCreateFastLight();

    virtual void PreCache() {}
    // With a video device: a copy of the template (creation time included) enters the scene, switched
    // on; then the targets fire. Without one nothing happens.
    virtual void Fire(std::uint32_t& value);
    virtual void TargetQuery() {}
    // Template position and rotation from the payload; the view is not updated.
    virtual void SetOrientation(kxSetOrientation& placement);
    // Pass 25 only: the template's view volume.
    virtual void Draw(kxTriggerRender& render);
    void Save(SerialWriter& writer) override;
    // Follows the content version: two dropped strings below 55, ortho size and z values from 56,
    // fog falloff from 51, the creation time from 54.
    void Load(SerialReader& reader) override;

    kxFastLight light;
};
