#pragma once
// kxTextButton: a button that shows a language text in a font, on one line or wrapped over several.
// A Font function and a Text function may change both every time the text is drawn or measured.

#include "render/shaders/ShaderInstance.h"
#include "ui/Button.h"

#include <cstdint>
#include <memory>
#include <vector>

extern const RegistryName kxTextButtonName;

class kxTextButton : public EngineObject<kxTextButton, kxButton, kxTextButtonName> {
public:
    enum TextAlign : std::int32_t {
        TEXT_LEFT = 0,
        TEXT_RIGHT = 1,
        TEXT_CENTER = 2,
        TEXT_JUSTIFIED = 3
    };

    kxTextButton();
    // Copies the text, layout, fonts, functions and a second reference to the other's shader, then runs
    // the button's Init.
    explicit kxTextButton(const kxTextButton& other);

    // The button's Init, then with a video device the shader.
    void Init() override;
    void GetRect(FloatRect& outRect) override;
    bool ParseElement(MenuLoader& loader, const WString& element, const MenuAttributes& attributes) override;
    virtual void Render(kxGameMenuRender& payload);
    virtual void OnText(kxMenuText& payload);

    // Splits the text into Lines and Wrapped for the box width SizeX in the font.
    void LayoutLines(const WString& text, ::Font* font);

    std::vector<WString> Lines;
    std::vector<bool> Wrapped;
    float SizeX = 1000.0f;
    float SizeY = 1000.0f;
    WString Text;
    std::int32_t Align = TEXT_JUSTIFIED;
    std::int32_t LineCount = 1;
    bool Clip = false;
    WString ShaderName = u"kxSprite_Alpha.KXS";
    std::unique_ptr<ShaderInstance> Shader;
    MenuFuncBinding TextFunction;
    WString FontName = u"DefaultMenu";
    WString SelectedFontName = u"DefaultMenu";
    MenuFuncBinding FontFunction;

private:
    // Text and font as the functions leave them.
    kxMenuText AskText(std::uint8_t drawing);
};
