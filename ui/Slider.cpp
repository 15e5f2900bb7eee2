/*
 * Reads a bound value, turns it into a fraction of the track and draws it, and turns pointer
 * positions back into values during a drag. ReadValue runs at each update and drawing and
 * overwrites Fraction, so the bound function, not the slider, holds the lasting value. A press in
 * OnInput only activates the slider; the following input steps limit and round the pointer's
 * fraction and send it out through ReportValue. ParseElement sets the texture names, so it has to
 * run before Init loads them.
 */
#include "ui/Slider.h"

#include "core/Engine.h"
#include "core/input/InputSystem.h"
#include "render/SpriteRenderer.h"
#include "render/VideoDevice.h"
#include "ui/MenuFuncRegistry.h"

#include <cmath>

const RegistryName kxSliderName("kxSlider");

namespace {

constexpr std::uint32_t KXK_MOUSE0 = 255;
constexpr float STYLE1_MARGIN = 10.0f;

float TextureWidthOf(const Texture* texture) {
    return texture != nullptr ? texture->GetWidth() : 0.0f;
}

float TextureHeightOf(const Texture* texture) {
    return texture != nullptr ? texture->GetHeight() : 0.0f;
}

void IgnoreClick(kxSlider&, void*, std::uint32_t, std::uint32_t) {}

} // namespace

kxSlider::kxSlider() {
    DeactivateWithParent = 0;
    HandlerTable<kxSlider>::Get().FillOnce([](HandlerTable<kxSlider>& table) {
        using T = kxSlider;
        table.Add(kxGameMenuInputName.id, &DispatchMenuMessage<T, kxGameMenuInput, &T::OnInput>);
        table.Add(kxGameMenuRenderName.id, &DispatchMenuMessage<T, kxGameMenuRender, &T::Render>);
        table.Add(kxMenuClickedName.id, &IgnoreClick);
    });
}

void kxSlider::Init() {
    auto* device = static_cast<VideoDevice*>(Engine.video);
    if (device == nullptr) {
        return;
    }
    Texture* background = device->LoadTexture(BackgroundName);
    // reset with the pointer already held would delete the texture and leave the slider pointing
    // at it, so an unchanged result of a repeated Init is skipped.
    if (background != Background.get()) {
        Background.reset(background);
    }
    Texture* bar = device->LoadTexture(SliderName);
    if (bar != Bar.get()) {
        Bar.reset(bar);
    }
    kxMenuValue value;
    value.Item = this;
    SendThroughBinding(RefBinding, kxMenuValueName, value);
    Fraction = ValueToFraction(value.Value);
    ReportValue(value.Value);
}

void kxSlider::GetRect(FloatRect& outRect) {
    outRect = {Pos.x, Pos.y, Pos.x + TextureWidthOf(Background.get()),
               Pos.y + TextureHeightOf(Background.get())};
}

void kxSlider::OnUpdate(kxGameMenuUpdate& payload) {
    kxGameMenuItem::OnUpdate(payload);
    ReadValue();
}

bool kxSlider::ParseElement(MenuLoader& loader, const WString& element, const MenuAttributes& attributes) {
    const bool image = EqualsNoCase(element, u"Image");
    const bool pos = EqualsNoCase(element, u"Pos");
    const bool range = EqualsNoCase(element, u"Range");
    const bool percRange = EqualsNoCase(element, u"PercRange");
    const bool precision = EqualsNoCase(element, u"Precision");
    // The element decides which fields Min, Max and Func go to, since these names occur under more
    // than one element. Unknown attributes are passed over, while unknown elements go to the base
    // class.
    if (!image && !pos && !range && !percRange && !precision) {
        return kxGameMenuItem::ParseElement(loader, element, attributes);
    }
    for (const MenuAttribute& attribute : attributes) {
        const WString& name = attribute.name;
        const WString& value = attribute.value;
        if (image && EqualsNoCase(name, u"Background")) {
            BackgroundName = value;
        } else if (image && EqualsNoCase(name, u"Slider")) {
            SliderName = value;
        } else if (image && EqualsNoCase(name, u"Style")) {
            Style = ToInt(value);
        } else if (pos && EqualsNoCase(name, u"x")) {
            Pos.x = ToFloat(value);
        } else if (pos && EqualsNoCase(name, u"y")) {
            Pos.y = ToFloat(value);
        } else if ((range || percRange) && EqualsNoCase(name, u"Min")) {
            (range ? Min : PercMin) = ToFloat(value);
        } else if ((range || percRange) && EqualsNoCase(name, u"Max")) {
            (range ? Max : PercMax) = ToFloat(value);
        } else if (percRange && EqualsNoCase(name, u"Func")) {
            PercRangeFunction.Name = value;
        } else if (precision && EqualsNoCase(name, u"Value")) {
            Precision = ToFloat(value);
        } else if (precision && EqualsNoCase(name, u"Func")) {
            PrecisionFunction.Name = value;
        }
    }
    return true;
}

void kxSlider::ReadValue() {
    kxMenuValue value;
    value.Item = this;
    SendThroughBinding(RefBinding, kxMenuValueName, value);
    Fraction = ValueToFraction(value.Value);
}

void kxSlider::SetValue(float value) {
    Fraction = ValueToFraction(value);
}

// Lasts only until the next ReadValue, because the bound function is not told.
void kxSlider::SetFraction(float fraction) {
    Fraction = fraction;
}

// The result is not limited to 0..1: with Min 10 and Max 20, 15 gives 0.5 and 25 gives 1.5. A
// reversed range works too: Min 10, Max 0 and value 2.5 give 0.75.
float kxSlider::ValueToFraction(float value) const {
    return Max != Min ? (value - Min) / (Max - Min) : 0.0f;
}

void kxSlider::ReportValue(float value) {
    kxMenuItemValueChanged changed;
    changed.Item = this;
    changed.Value = value;
    SendThroughBinding(RefBinding, kxMenuItemValueChangedName, changed);
}

void kxSlider::OnInput(kxGameMenuInput& payload) {
    if (!IsEnabled() || payload.Inside != 1) {
        Deactivate(payload.Stack);
        return;
    }
    FloatRect rect;
    GetRect(rect);
    FloatRect hit = rect;
    // The margin widens only the area where a press starts a drag, so a track 16 high takes
    // presses over 36. During the drag the height of the pointer is not checked, and the position
    // is measured on the plain rect.
    if (Style == 1) {
        hit.top -= STYLE1_MARGIN;
        hit.bottom += STYLE1_MARGIN;
    }
    InputSystem* input = TheInputSystem;
    if (Active == 0) {
        if (FloatRect::Contains(hit, {payload.X, payload.Y}) && input != nullptr &&
            input->KeyWentDown(KXK_MOUSE0)) {
            Activate(payload.Stack);
        }
        return;
    }
    kxSliderPercRangeMessage percRange;
    percRange.Item = this;
    percRange.MinFraction = PercMin;
    percRange.MaxFraction = PercMax;
    SendThroughBinding(PercRangeFunction, kxSliderPercRangeMessageName, percRange);
    kxSliderPrecisionMessage precision;
    precision.Item = this;
    precision.Precision = Precision;
    SendThroughBinding(PrecisionFunction, kxSliderPrecisionMessageName, precision);
    const float width = rect.right - rect.left;
    float f = width != 0.0f ? (payload.X - rect.left) / width : 0.0f;
    if (f < percRange.MinFraction) {
        f = percRange.MinFraction;
    } else if (f > percRange.MaxFraction) {
        f = percRange.MaxFraction;
    }
    const float p = precision.Precision;
    // Rounds a positive fraction to the nearest multiple of the step: with p 0.25, 0.4 becomes
    // trunc(0.525 / 0.25) = 2 steps, or 0.5. A step of 0 leaves f as it is and avoids the
    // division.
    if (p != 0.0f) {
        f = p * std::trunc((f + p * 0.5f) / p);
    }
    Fraction = f;
    // Rounding comes after the limits and can pass them: with p 0.6, f = 1 becomes 1.2. The
    // reported fraction is therefore held to 0..1, so the value stays between Min and Max.
    const float shown = f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
    ReportValue(Min + (Max - Min) * shown);
    // Tested after the report, so the position at release still counts.
    if (input != nullptr && input->KeyWentUp(KXK_MOUSE0)) {
        Deactivate(payload.Stack);
    }
}

void kxSlider::Render(kxGameMenuRender& payload) {
    ReadValue();
    SpriteRenderer* renderer = TheSpriteRenderer;
    if (renderer == nullptr) {
        return;
    }
    const Colour4 colour = {Color[0], Color[1], Color[2], Color[3] * payload.Alpha};
    FloatRect rect;
    GetRect(rect);
    const float backgroundWidth = TextureWidthOf(Background.get());
    renderer->DrawSpriteUV(Background.get(), {0.0f, 0.0f, backgroundWidth, TextureHeightOf(Background.get())},
                           {rect.left, rect.top}, colour, SpriteRenderer::alphaShader);
    const float barWidth = TextureWidthOf(Bar.get());
    const float barHeight = TextureHeightOf(Bar.get());
    if (Style == 0) {
        renderer->DrawSpriteUV(Bar.get(), {0.0f, 0.0f, Fraction * barWidth, barHeight}, {rect.left, rect.top},
                               colour, SpriteRenderer::alphaShader);
    } else {
        // The knob's middle sits at the fraction: a track 200 wide and a knob 20 wide at 0.5 put
        // its left edge 90 from the track's. At 0 or 1 half of the knob reaches past the end.
        renderer->DrawSpriteUV(Bar.get(), {0.0f, 0.0f, barWidth, barHeight},
                               {rect.left + backgroundWidth * Fraction - barWidth * 0.5f, rect.top}, colour,
                               SpriteRenderer::alphaShader);
    }
}
