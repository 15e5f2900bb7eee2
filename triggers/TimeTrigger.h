#pragma once
// The mission timer: counts down Time seconds once fired, then fires its targets.

#include "core/UpdatePayload.h"
#include "core/triggers/Trigger.h"

extern const RegistryName kxTimeTriggerName;

// "m:ss" of t seconds (negative counts as 0).
WString FormatMinSec(float seconds);
// A countdown of `time` seconds with `remaining` left, as a text's mode asks: 0 the time gone, 1 the
// time left, 2 both as "gone/total"; in m:ss above a minute, else in tenths. Other modes leave it.
void FormatCountdownText(kxTriggerText& text, float time, float remaining);

class kxTimeTrigger : public EngineObject<kxTimeTrigger, kxTrigger, kxTimeTriggerName> {
public:
    kxTimeTrigger();

    virtual void OnReset();
    virtual void Tick(kxUpdatePayload& update);
    virtual void Start(std::uint32_t& value);
    virtual void TimeText(kxTriggerText& text);
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    float Remaining = 0.0f;
    float Time = 0.0f;
};
