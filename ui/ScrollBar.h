#pragma once
// kxScrollBar: the vertical scroll bar a panel holds to scroll its content. Its value stays within
// [0, total - page]; it draws a bar and a thumb frame and changes the value by dragging the thumb,
// by the bar frame's elements named "Up..." and "Down..." and by clicks on the track. Only the
// vertical components of the pairs are used. The owner sets the area, page and total.

#include "ui/Border.h"
#include "ui/Button.h"

extern const RegistryName kxScrollBarName;

class kxScrollBar : public EngineObject<kxScrollBar, kxButton, kxScrollBarName> {
public:
    kxScrollBar();

    void Init() override;
    // (Pos x, Pos y, 0, 0).
    void GetRect(FloatRect& outRect) override;
    // Does nothing: the bar's own Update function is never called.
    void OnUpdate(kxGameMenuUpdate& payload) override;
    bool ParseElement(MenuLoader& loader, const WString& element, const MenuAttributes& attributes) override;
    void OnInput(kxGameMenuInput& payload) override;
    virtual void Render(kxGameMenuRender& payload);

    // Thumb length and the part of it beyond the proportional length.
    void ThumbMetrics(float& length, float& excess) const;
    FloatRect ThumbRect(const FloatRect& track) const;
    // The value as a fraction of the range; with an empty range the value is 0.
    void SetFraction(float fraction);
    float GetFraction() const;
    // total - page; not positive when everything fits.
    float Range() const { return ScrollTotal[1] - ScrollPage[1]; }

    Vec2 DragAnchor;
    std::uint8_t Dragging = 0;
    kxBorder BarFrame;
    kxBorder ThumbFrame;
    float ScrollValue[2] = {0.0f, 0.0f};
    float ScrollPage[2] = {100.0f, 100.0f};
    float ScrollTotal[2] = {1000.0f, 1000.0f};
    float ScrollStep[2] = {10.0f, 10.0f};
    FloatRect ScrollArea;
    float Amount = 10.0f;

private:
    void DragStep(const kxGameMenuInput& payload);
};
