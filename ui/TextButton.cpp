/*
 * Asks for its text and font by message each time it measures or draws, so both can change from
 * one frame to the next. AskText sends the text message to the button itself, OnText picks the
 * font and lets the two bound functions change font and text, and GetRect and Render work on the
 * answer. With a LineCount other than 1, Render has LayoutLines refill Lines and Wrapped, two
 * lists that share one index. Init loads the shader, so ParseElement has to set its name first.
 */
#include "ui/TextButton.h"

#include "core/Engine.h"
#include "render/Font.h"
#include "render/SpriteRenderer.h"
#include "render/VideoDevice.h"
#include "ui/FontTable.h"
#include "ui/MenuFile.h"
#include "ui/MenuFuncRegistry.h"
#include "ui/WidgetSupport.h"

#include <algorithm>
#include <cstdlib>

const RegistryName kxTextButtonName("kxTextButton");

namespace {

constexpr std::uint32_t DEFAULT_TEXT_KEY = 32768;
constexpr char16_t LINE_BREAK = u'\u2026';

// Index of the n-th occurrence of the character (n from 1), the length when there are fewer.
std::size_t NthIndex(const WString& text, char16_t character, std::size_t n) {
    // LayoutLines asks for n = 0 when even the first piece is too wide; the length then means that
    // there is no earlier space.
    if (n == 0) {
        return text.size();
    }
    std::size_t found = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == character && ++found == n) {
            return i;
        }
    }
    return text.size();
}

float FontHeight(const ::Font* font) {
    return font != nullptr ? static_cast<float>(font->size) : 0.0f;
}

float WidthOf(::Font* font, const WString& text) {
    return font != nullptr ? font->GetTextWidth(text) : 0.0f;
}

// The loader's parameters with every attribute of the element set into them.
VarTree FunctionParams(const MenuLoader& loader, const MenuAttributes& attributes) {
    VarTree table = loader.Params;
    for (const MenuAttribute& attribute : attributes) {
        table.Set(attribute.name, attribute.value);
    }
    return table;
}

} // namespace

kxTextButton::kxTextButton() : Text(Engine.language.GetText(DEFAULT_TEXT_KEY)) {
    HandlerTable<kxTextButton>::Get().FillOnce([](HandlerTable<kxTextButton>& table) {
        using T = kxTextButton;
        table.Add(kxGameMenuRenderName.id, &DispatchMenuMessage<T, kxGameMenuRender, &T::Render>);
        table.Add(kxMenuTextName.id, &DispatchMenuMessage<T, kxMenuText, &T::OnText>);
    });
}

// Delegating to the default constructor fills the handler table and gives the base part its
// defaults; of other, only the fields assigned below are taken. Lines and Wrapped can be left out
// because Render rebuilds them.
kxTextButton::kxTextButton(const kxTextButton& other) : kxTextButton() {
    SizeX = other.SizeX;
    SizeY = other.SizeY;
    Text = other.Text;
    Align = other.Align;
    FontName = other.FontName;
    SelectedFontName = other.SelectedFontName;
    FontFunction = other.FontFunction;
    ShaderName = other.ShaderName;
    if (other.Shader != nullptr) {
        Shader.reset(other.Shader->Clone());
        if (Shader != nullptr && TheSpriteRenderer != nullptr) {
            Shader->SetParent(TheSpriteRenderer);
        }
    }
    LineCount = other.LineCount;
    Clip = other.Clip;
    TextFunction = other.TextFunction;
    // The qualified call runs only the button's part; this class's Init would load ShaderName
    // again and could replace the cloned shader.
    kxButton::Init();
}

void kxTextButton::Init() {
    kxButton::Init();
    auto* device = static_cast<VideoDevice*>(Engine.video);
    if (device == nullptr) {
        return;
    }
    ShaderInstance* made = device->LoadShader(ShaderName, VarTree());
    if (made != Shader.get()) {
        Shader.reset(made);
    }
    if (Shader != nullptr && TheSpriteRenderer != nullptr) {
        Shader->SetParent(TheSpriteRenderer);
    }
}

void kxTextButton::OnText(kxMenuText& payload) {
    kxMenuFont font;
    font.Params = FontFunction.Params;
    font.Item = this;
    font.Active = Active;
    // The font name follows the Active state, then the font function may put another font in its
    // place. The text function runs last and gets the chosen font along with Text, so it can
    // change either.
    font.Font = FindFont(Active != 0 ? SelectedFontName : FontName);
    SendThroughBinding(FontFunction, kxMenuFontName, font);
    payload.Text = Text;
    payload.Font = font.Font;
    SendThroughBinding(TextFunction, kxMenuTextName, payload);
}

kxMenuText kxTextButton::AskText(std::uint8_t drawing) {
    kxMenuText text;
    text.Item = this;
    text.Drawing = drawing;
    // Going through HandleMessage instead of calling OnText lets whichever handler is registered
    // for the text message answer.
    HandleMessage(kxMenuTextName.id, &text, sizeof(text), 0);
    return text;
}

void kxTextButton::GetRect(FloatRect& outRect) {
    const kxMenuText text = AskText(0);
    const float textWidth = WidthOf(text.Font, text.Text);
    const float fontHeight = FontHeight(text.Font);
    const float w = LineCount == 1 ? std::min(SizeX, textWidth) : SizeX;
    const float h = std::min(SizeY, fontHeight);
    const Vec2 pos = PositionOf(*this);
    float x = pos.x;
    float y = pos.y;
    if (AlignX == ALIGN_CENTER) {
        x -= w * 0.5f;
    } else if (AlignX == ALIGN_MAX) {
        x -= w;
    }
    if (AlignY == ALIGN_CENTER) {
        y -= h * 0.5f;
    } else if (AlignY == ALIGN_MAX) {
        y -= h;
    }
    const float x0 = static_cast<float>(TruncateToInt(x));
    const float y0 = static_cast<float>(TruncateToInt(y));
    const float lineFactor = 5.0f / 3.0f;
    outRect = {x0, y0, x0 + std::min(SizeX, w + fontHeight),
               y0 + std::min(SizeY, h * lineFactor * static_cast<float>(LineCount))};
}

bool kxTextButton::ParseElement(MenuLoader& loader, const WString& element,
                                const MenuAttributes& attributes) {
    if (EqualsNoCase(element, u"Size")) {
        for (const MenuAttribute& attribute : attributes) {
            if (EqualsNoCase(attribute.name, u"x")) {
                SizeX = ToFloat(attribute.value);
            } else if (EqualsNoCase(attribute.name, u"y")) {
                SizeY = ToFloat(attribute.value);
            } else if (EqualsNoCase(attribute.name, u"Clip")) {
                Clip = ToInt(attribute.value) != 0;
            }
        }
        return true;
    }
    if (EqualsNoCase(element, u"Font")) {
        FontFunction.Params = FunctionParams(loader, attributes);
        for (const MenuAttribute& attribute : attributes) {
            if (EqualsNoCase(attribute.name, u"Name")) {
                FontName = attribute.value;
            } else if (EqualsNoCase(attribute.name, u"SelectedName")) {
                SelectedFontName = attribute.value;
            } else if (EqualsNoCase(attribute.name, u"Func")) {
                FontFunction.Name = attribute.value;
            }
        }
        return true;
    }
    if (EqualsNoCase(element, u"Shader")) {
        for (const MenuAttribute& attribute : attributes) {
            if (EqualsNoCase(attribute.name, u"Name")) {
                ShaderName = attribute.value;
            }
        }
        return true;
    }
    if (EqualsNoCase(element, u"Text")) {
        TextFunction.Params = FunctionParams(loader, attributes);
        // The index found is stored in Align, so the order has to match TextAlign. An unknown name
        // leaves Align as it was.
        static const char16_t* const alignNames[] = {u"Left", u"Right", u"Center", u"Justified"};
        for (const MenuAttribute& attribute : attributes) {
            if (EqualsNoCase(attribute.name, u"Key")) {
                Text = Engine.language.GetText(static_cast<std::uint32_t>(ToInt(attribute.value)));
            } else if (EqualsNoCase(attribute.name, u"Func")) {
                TextFunction.Name = attribute.value;
            } else if (EqualsNoCase(attribute.name, u"LineCount")) {
                LineCount = ToInt(attribute.value);
            } else if (EqualsNoCase(attribute.name, u"Align")) {
                for (std::int32_t i = 0; i < 4; ++i) {
                    if (EqualsNoCase(attribute.value, alignNames[i])) {
                        Align = i;
                    }
                }
            }
        }
        return true;
    }
    return kxButton::ParseElement(loader, element, attributes);
}

void kxTextButton::LayoutLines(const WString& text, ::Font* font) {
    Lines.clear();
    Wrapped.clear();
    WString rest = text;
    while (!rest.empty()) {
        std::size_t n = 1;
        for (;;) {
            // Tries the line with n pieces, one more each round, where p is the nearer of the n-th
            // hyphen and the n-th space. When the text has neither, p is its length, which ends
            // the search.
            const std::size_t p = std::min(NthIndex(rest, u'-', n), NthIndex(rest, u' ', n));
            // A break character inside the tried part ends the line before the width test, so the
            // text behind it cannot force a wrap.
            const std::size_t c = rest.find(LINE_BREAK);
            if (c != WString::npos && c < p) {
                Lines.push_back(rest.substr(0, c));
                Wrapped.push_back(false);
                rest = rest.substr(c + 1);
                // A break at the very end still opens an empty line; without this the outer loop
                // would stop and drop it.
                if (rest.empty()) {
                    Lines.emplace_back();
                    Wrapped.push_back(false);
                }
                break;
            }
            const float width =
                font != nullptr ? font->GetSubstringWidth(rest, 0, static_cast<std::int32_t>(p)) : 0.0f;
            if (width > SizeX) {
                // Goes back to the space before the piece that did not fit. With 10 per character
                // and SizeX 80, "one two three" fits at 3 and 7 characters but not at 13, so k is
                // 7: "one two" is stored as wrapped and "three" remains, without the space.
                const std::size_t k = NthIndex(rest, u' ', n - 1);
                Lines.push_back(rest.substr(0, k));
                Wrapped.push_back(true);
                rest = k < rest.size() ? rest.substr(k + 1) : WString();
                break;
            }
            if (p == rest.size()) {
                Lines.push_back(rest);
                Wrapped.push_back(false);
                rest.clear();
                break;
            }
            ++n;
        }
    }
}

void kxTextButton::Render(kxGameMenuRender& payload) {
    SpriteRenderer* renderer = TheSpriteRenderer;
    if (renderer == nullptr) {
        return;
    }
    const Vec2 pos = PositionOf(*this);
    if (!renderer->IsBoxVisible(pos, {2.0f * SizeX, 2.0f * SizeY})) {
        return;
    }
    const kxMenuText drawn = AskText(1);
    kxMenuColor colour;
    colour.Item = this;
    colour.R = colour.G = colour.B = colour.A = 1.0f;
    HandleMessage(kxMenuColorName.id, &colour, sizeof(colour), 0);
    const float alpha = colour.A * payload.Alpha;
    if (alpha == 0.0f) {
        return;
    }
    const Colour4 tint = {colour.R, colour.G, colour.B, alpha};
    FloatRect rect;
    GetRect(rect);
    float ox = rect.left;
    float oy = rect.top;
    // Inside the clip, positions count from the corner of rect, so the origin becomes 0. The push
    // needs the PopClip at the end, and a return added in between would leave the clip in force.
    if (Clip) {
        ox = 0.0f;
        oy = 0.0f;
        renderer->PushClipIntersect(renderer, rect, 0.0f, 1.0f);
    }
    if (LineCount == 1) {
        const kxMenuText text = AskText(0);
        const float width = WidthOf(text.Font, text.Text);
        float offset = 0.0f;
        // A line wider than SizeX is moved left so that its end shows: SizeX 100 and width 140
        // give -40.
        if (Align == TEXT_RIGHT && width > SizeX) {
            offset = static_cast<float>(TruncateToInt(SizeX - width));
        } else if (Align == TEXT_CENTER) {
            offset = static_cast<float>(TruncateToInt((SizeX - width) * 0.5f));
        }
        renderer->DrawTextClipped(text.Text, text.Font, {ox + offset, oy}, tint, Shader.get());
    } else {
        LayoutLines(drawn.Text, drawn.Font);
        const float height = FontHeight(drawn.Font);
        for (std::size_t i = 0; i < Lines.size(); ++i) {
            // Lines are 1.25 font heights apart: 0, 25 and 50 for a font of 20.
            const float y = oy + height * static_cast<float>(i) * 1.25f;
            const WString& line = Lines[i];
            if (Align == TEXT_JUSTIFIED) {
                // Only lines cut by wrapping are stretched to SizeX; a line ended by a break
                // character, or one that fits up to the end of the text, keeps its natural
                // spacing.
                if (Wrapped[i]) {
                    renderer->DrawTextJustified(line, drawn.Font, {ox, y}, tint, Shader.get(), SizeX);
                } else {
                    renderer->DrawTextClipped(line, drawn.Font, {ox, y}, tint, Shader.get());
                }
                continue;
            }
            float x = ox;
            if (Align == TEXT_RIGHT) {
                x = ox + SizeX - WidthOf(drawn.Font, line);
            } else if (Align == TEXT_CENTER) {
                x = ox + (SizeX - WidthOf(drawn.Font, line)) * 0.5f;
            }
            renderer->DrawTextClipped(line, drawn.Font, {x, y}, tint, Shader.get());
        }
    }
    if (payload.Selected == this) {
        renderer->DrawRect(rect, {payload.Red, payload.Green, payload.Blue, payload.AlphaTint},
                           SpriteRenderer::alphaShader);
    }
    if (Clip) {
        renderer->PopClip();
    }
}
