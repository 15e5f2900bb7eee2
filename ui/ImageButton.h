#pragma once
// kxImageButton: a button that shows a picture. Each of its four states (0 normal, 1 active,
// 2 disabled, 3 only when forced) has a texture and a sprite shader; functions may replace the
// picture, slide it (Offset) or change how much of the texture is stretched over it (Size); a click
// mask read from an image file limits the clickable pixels.

#include "render/VideoResource.h"
#include "render/shaders/ShaderInstance.h"
#include "ui/Button.h"

#include <cstdint>
#include <memory>
#include <vector>

extern const RegistryName kxImageButtonName;

// Reads "Menu\Images\<name>", an uncompressed TGA (type 2 or 3), into a mask of one byte a pixel (the
// pixel's first byte), row 0 at the top. A file that is missing, of another type, or shorter than its
// header says leaves the mask and width as they were, the last two with a log line.
void LoadImageMask(std::vector<std::uint8_t>& mask, std::int32_t& width, const WString& name);

class kxImageButton : public EngineObject<kxImageButton, kxButton, kxImageButtonName> {
public:
    static constexpr std::size_t STATES = 4;

    kxImageButton();

    // The button's Init, then with a video device each state's texture (state mod 2's name when its own
    // is empty) and shader.
    void Init() override;
    void GetRect(FloatRect& outRect) override;
    bool ParseElement(MenuLoader& loader, const WString& element, const MenuAttributes& attributes) override;
    // The button's test, then the mask byte under the point (no mask: a hit).
    bool HitTest(std::int32_t x, std::int32_t y) override;
    virtual void Render(kxGameMenuRender& payload);

    // The texture name a state loads: its own, or state (state mod 2)'s when its own is empty.
    const WString& TextureNameFor(std::size_t state) const;
    // The aligned position against the texture of state Active, in whole units.
    void GetTopLeft(std::int32_t& x, std::int32_t& y);

    WString ShaderNames[STATES] = {u"kxSprite_Alpha.KXS", u"kxSprite_Alpha.KXS", u"kxSprite_Alpha.KXS",
                                   u"kxSprite_Alpha.KXS"};
    WString TextureNames[STATES];
    std::unique_ptr<ShaderInstance> Shaders[STATES];
    // What each state draws: its loaded texture, or one the Image function handed over (not owned).
    Texture* Textures[STATES] = {nullptr, nullptr, nullptr, nullptr};
    std::unique_ptr<Texture> LoadedTextures[STATES];
    MenuFuncBinding OffsetXFunction;
    MenuFuncBinding OffsetYFunction;
    MenuFuncBinding SizeXFunction;
    MenuFuncBinding SizeYFunction;
    MenuFuncBinding ImageFunction;
    std::int32_t ForcedState = -1; // -1: none; other values outside 0..3 count as none
    std::vector<std::uint8_t> Mask;
    std::int32_t MaskWidth = 0;
    float SizeX = -1.0f;
    float SizeY = -1.0f;

private:
    // kxMenuImage to the Image function; a texture it returns replaces the state's for good.
    kxMenuImage AskImage(std::int32_t state);
    // The forced state when it is one of the four, else the computed one.
    std::int32_t StateOr(std::int32_t computed) const;
    float TextureWidth(std::int32_t state) const;
    float TextureHeight(std::int32_t state) const;
};
