#pragma once
// kxSlider: a value between Min and Max shown as a bar that fills a track (Style 0) or a knob on it
// (any other Style). The value lives in the Ref function: it is read at every update and drawing and
// told the new value at every input step of a drag; PercRange and Precision functions may narrow the
// reachable fractions and set a step.

#include "render/VideoResource.h"
#include "ui/GameMenuItem.h"

#include <cstdint>
#include <memory>

extern const RegistryName kxSliderName;

class kxSlider : public EngineObject<kxSlider, kxGameMenuItem, kxSliderName> {
public:
    kxSlider();

    // Loads both textures with a video device, then reads the value and reports it back unchanged.
    void Init() override;
    // The background texture's extent at Pos.
    void GetRect(FloatRect& outRect) override;
    void OnUpdate(kxGameMenuUpdate& payload) override;
    bool ParseElement(MenuLoader& loader, const WString& element, const MenuAttributes& attributes) override;
    virtual void OnInput(kxGameMenuInput& payload);
    virtual void Render(kxGameMenuRender& payload);

    // The fraction from the Ref function's value (0 without a function).
    void ReadValue();
    void SetValue(float value);
    void SetFraction(float fraction);
    // (value - Min) / (Max - Min); 0 when Max equals Min.
    float ValueToFraction(float value) const;

    WString BackgroundName = u"Slider_Background.KXT";
    WString SliderName = u"Slider_Bar.KXT";
    std::unique_ptr<Texture> Background;
    std::unique_ptr<Texture> Bar;
    Vec2 Pos = {0.0f, 0.0f};
    Colour4 Color = {1.0f, 1.0f, 1.0f, 1.0f};
    float Min = 0.0f;
    float Max = 1.0f;
    float Precision = 0.0f;
    float PercMin = 0.0f;
    float PercMax = 1.0f;
    MenuFuncBinding PercRangeFunction;
    MenuFuncBinding PrecisionFunction;
    std::int32_t Style = 0;
    float Fraction = 1.0f;

private:
    void ReportValue(float value);
};
