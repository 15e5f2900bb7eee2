#pragma once
// kxButton: the clickable menu item. Adds a position, an alignment, two colours, position and colour
// functions, the functions run on a single and on a double click and a click sound, and turns the
// cursor into hover activation, clicks and double clicks (two presses within 0.5 s of the last single
// click). It draws nothing and its rectangle is the base's; the widgets derived from it supply both.

#include "render/VideoResource.h"
#include "ui/GameMenuItem.h"

#include <cstdint>
#include <vector>

class kxButton : public EngineObject<kxButton, kxGameMenuItem, kxButtonName> {
public:
    // AlignX, AlignY and PanelAlign values.
    enum Alignment : std::int32_t {
        ALIGN_MIN = 0,
        ALIGN_CENTER = 1,
        ALIGN_MAX = 2
    };

    kxButton();

    // The base's Init, then kxMenuItemInit to every Clicked and then every DoubleClicked function.
    void Init() override;
    bool ParseElement(MenuLoader& loader, const WString& element, const MenuAttributes& attributes) override;

    virtual void OnInput(kxGameMenuInput& payload);
    // "Clicked" puts the function first among the Clicked functions, "DoubleClicked" last among the
    // DoubleClicked ones; other names are ignored.
    virtual void OnAddMenuFunc(kxAddMenuFunc& payload);
    virtual void OnDelMenuFunc(kxDelMenuFunc& payload);
    // Runs the Clicked functions in order, then plays the click sound.
    virtual void OnClicked(kxMenuClicked& payload);
    // The colour for the current state, then offered to the Color function.
    virtual void OnColor(kxMenuColor& payload);
    // Left and top edges inside, right and bottom outside.
    virtual bool HitTest(std::int32_t x, std::int32_t y);

    float LastClickTime = -1.0f;
    std::uint8_t HoverActivation = 1;
    std::int32_t AlignX = ALIGN_MIN;
    std::int32_t AlignY = ALIGN_MIN;
    std::int32_t PanelAlign[2] = {ALIGN_MIN, ALIGN_MIN};
    Vec2 Pos = {0.0f, 0.0f};
    Colour4 Color = {1.0f, 1.0f, 1.0f, 1.0f};
    Colour4 SelectedColor = {0.95f, 0.55f, 0.0f, 1.0f};
    MenuFuncBinding ColorFunction;
    MenuFuncBinding PosFunction;
    std::vector<MenuFuncBinding> ClickedFunctions;
    std::vector<MenuFuncBinding> DoubleClickedFunctions;
    WString ClickSound;
};
