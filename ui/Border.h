#pragma once
// kxBorder: the frame a panel, dialog or scroll bar draws: a list of texture pieces, each laid into
// the owner's rectangle by fractions of it plus fixed offsets (nine pieces make a stretchable frame).
// Named pieces serve as parts of the owner (a scroll bar's Up and Down buttons); pieces with a mask
// make only their painted texels clickable. Not a menu item: the owner holds it, hands it the file
// elements it does not know and asks it to draw, measure and hit-test. Main thread only.

#include "core/EngineString.h"
#include "core/Math.h"
#include "core/objects/EngineObject.h"
#include "render/VideoResource.h"
#include "render/shaders/ShaderInstance.h"
#include "ui/GameMenuItem.h"
#include "ui/WidgetSupport.h"

#include <cstdint>
#include <memory>
#include <vector>

class MenuLoader;

extern const RegistryName kxBorderName;

struct BorderElement {
    // The element's rectangle in R, in floats.
    FloatRect Layout(const FloatRect& r) const;

    float CoordPerc[4] = {0.0f, 0.0f, 0.0f, 0.0f}; // x0, y0, x1, y1 as fractions of R
    float Coord[4] = {0.0f, 0.0f, 0.0f, 0.0f};     // added to those corners
    std::unique_ptr<Texture> Image;
    FloatRect ImageRect;
    Colour4 Color = {1.0f, 1.0f, 1.0f, 1.0f};
    std::unique_ptr<ShaderInstance> Shader;
    std::vector<std::uint8_t> Mask; // one byte per texel, row 0 at the top
    std::int32_t MaskWidth = 0;
    std::uint8_t Clipping = 0;
    WString Name;
    WString ImageName = u"Border.KXT";
    WString ShaderName = u"kxSprite_Alpha.KXS";
};

class kxBorder : public EngineObject<kxBorder, MessageHandler, kxBorderName> {
public:
    // "ElementSelection" and "Element"; false for any other element.
    virtual bool ParseElement(MenuLoader& loader, const WString& element, const MenuAttributes& attributes);
    void Init() {}
    void Draw(const FloatRect& r, const Colour4& colour);
    // The union of the laid-out elements; (1e9, 1e9, -1e9, -1e9) when there are none.
    FloatRect Bounds(const FloatRect& r) const;
    // The same over the elements whose Name begins with the name (ignoring case).
    FloatRect BoundsOfNamed(const FloatRect& r, const WString& name) const;
    bool HitTest(const FloatRect& r, std::int32_t x, std::int32_t y) const;

    std::vector<BorderElement> Elements;
    std::uint8_t ElementSelection = 0;
};
