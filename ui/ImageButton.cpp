/*
 * Draws a button from one picture per state and decides which of its points can be clicked.
 * ParseElement collects names, functions, sizes and the mask; Init loads textures and shaders from
 * those names, so names parsed later do not change what is loaded. Render and GetRect each choose
 * a state, let AskImage swap that state's picture, and only then measure it. GetTopLeft gives them
 * and HitTest the same corner, which keeps picture, rectangle and mask together.
 */
#include "ui/ImageButton.h"

#include "core/Engine.h"
#include "core/Logger.h"
#include "core/files/FileProvider.h"
#include "core/files/ReadStream.h"
#include "render/SpriteRenderer.h"
#include "render/VideoDevice.h"
#include "ui/MenuFuncRegistry.h"
#include "ui/WidgetSupport.h"

#include <cstring>

const RegistryName kxImageButtonName("kxImageButton");

namespace {

constexpr std::int32_t TGA_HEADER = 18;
// Bit 5 of the TGA descriptor byte: set when the first stored row is the top one.
constexpr std::uint8_t TGA_TOP_LEFT = 0x20;

// The value starts at 1 and stays so unless the function writes another. In Render that means no
// slide, 1 - 1 = 0, and the full texture size.
float AskValue(const MenuFuncBinding& binding, kxGameMenuItem* item) {
    kxMenuValue payload;
    payload.Item = item;
    payload.Value = 1.0f;
    SendThroughBinding(binding, kxMenuValueName, payload);
    return payload.Value;
}

// Render takes an all-zero rectangle to mean that the Image function gave none.
bool IsZero(const FloatRect& r) {
    return r.left == 0.0f && r.top == 0.0f && r.right == 0.0f && r.bottom == 0.0f;
}

} // namespace

void LoadImageMask(std::vector<std::uint8_t>& mask, std::int32_t& width, const WString& name) {
    const WString path = WString(u"Menu\\Images\\") + name;
    std::unique_ptr<ReadStream> stream(OpenFile(path));
    if (stream == nullptr || stream->size < 0) {
        return;
    }
    std::uint8_t header[TGA_HEADER] = {};
    if (stream->Read(header, TGA_HEADER) != TGA_HEADER) {
        LogPrintf("Mask %s is not an uncompressed image", path);
        return;
    }
    const std::uint8_t type = header[2];
    // Low byte first: 0x80, 0x01 is 384. Sizes from 32768 up turn negative as 16-bit values and
    // are refused below.
    const std::int32_t w = static_cast<std::int16_t>(header[12] | header[13] << 8);
    const std::int32_t h = static_cast<std::int16_t>(header[14] | header[15] << 8);
    // Whole bytes only: 32 bits give 4, and depths under 8 give 0, which is refused.
    const std::int32_t bytesPerPixel = header[16] / 8;
    // Type 2 is true colour and 3 greyscale, both uncompressed. A file with a colour map is
    // refused because its map would lie between the id and the pixels, and nothing here skips it.
    if ((type != 2 && type != 3) || header[1] != 0 || w <= 0 || h <= 0 || bytesPerPixel <= 0) {
        LogPrintf("Mask %s is not an uncompressed image", path);
        return;
    }
    stream->Skip(header[0]); // the image id
    const std::size_t rowBytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(bytesPerPixel);
    const std::size_t pixelBytes = rowBytes * static_cast<std::size_t>(h);
    // The header's size is checked against the bytes the file has before anything is allocated.
    const std::int64_t left = static_cast<std::int64_t>(stream->size) - stream->Tell();
    // The id is already skipped, so left counts what remains for pixels. Passing this test also
    // means the length fits the 32-bit count given to Read.
    if (left < 0 || pixelBytes > static_cast<std::uint64_t>(left)) {
        LogPrintf("Mask %s is shorter than its size", path);
        return;
    }
    std::vector<std::uint8_t> pixels(pixelBytes);
    if (stream->Read(pixels.data(), static_cast<std::int32_t>(pixels.size())) !=
        static_cast<std::int32_t>(pixels.size())) {
        LogPrintf("Mask %s is shorter than its size", path);
        return;
    }
    // TGA rows run bottom to top unless the flag is set, so with h = 3 mask row 0 comes from
    // stored row 2.
    const bool topDown = (header[17] & TGA_TOP_LEFT) != 0;
    mask.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
    width = w;
    for (std::int32_t r = 0; r < h; ++r) {
        const std::int32_t source = topDown ? r : h - 1 - r;
        for (std::int32_t x = 0; x < w; ++x) {
            // Only the pixel's first byte counts. In 24 and 32-bit images that is blue, so a pure
            // red pixel is not clickable; a white one is.
            mask[static_cast<std::size_t>(r) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] =
                pixels[static_cast<std::size_t>(source) * rowBytes +
                       static_cast<std::size_t>(x) * static_cast<std::size_t>(bytesPerPixel)];
        }
    }
}

kxImageButton::kxImageButton() {
    HandlerTable<kxImageButton>::Get().FillOnce([](HandlerTable<kxImageButton>& table) {
        using T = kxImageButton;
        table.Add(kxGameMenuRenderName.id, &DispatchMenuMessage<T, kxGameMenuRender, &T::Render>);
    });
}

void kxImageButton::Init() {
    kxButton::Init();
    auto* device = static_cast<VideoDevice*>(Engine.video);
    // Without a device the textures stay null, and the size functions below report 0 for them.
    if (device == nullptr) {
        return;
    }
    for (std::size_t state = 0; state < STATES; ++state) {
        LoadedTextures[state].reset(device->LoadTexture(TextureNameFor(state)));
        // Set right after the reset, which may have destroyed the texture this pointer named. It
        // also drops a picture the Image function had put in.
        Textures[state] = LoadedTextures[state].get();
        Shaders[state].reset(device->LoadShader(ShaderNames[state], VarTree()));
        if (Shaders[state] != nullptr && TheSpriteRenderer != nullptr) {
            Shaders[state]->SetParent(TheSpriteRenderer);
        }
    }
}

const WString& kxImageButton::TextureNameFor(std::size_t state) const {
    // State 2 falls back to 0 and state 3 to 1. For 0 and 1 the fallback is the name itself, so an
    // empty one stays empty.
    return TextureNames[state].empty() ? TextureNames[state % 2] : TextureNames[state];
}

std::int32_t kxImageButton::StateOr(std::int32_t computed) const {
    // The range test also protects the state arrays, which are indexed with the result unchecked.
    return ForcedState >= 0 && ForcedState < static_cast<std::int32_t>(STATES) ? ForcedState : computed;
}

float kxImageButton::TextureWidth(std::int32_t state) const {
    const Texture* texture = Textures[state];
    return texture != nullptr ? texture->GetWidth() : 0.0f;
}

float kxImageButton::TextureHeight(std::int32_t state) const {
    const Texture* texture = Textures[state];
    return texture != nullptr ? texture->GetHeight() : 0.0f;
}

// With a position of 400 and a texture 128 wide, centre gives 336 and max 272. Only pictures 0 and
// 1 are measured, so a disabled or forced picture of another size does not move the corner.
void kxImageButton::GetTopLeft(std::int32_t& x, std::int32_t& y) {
    const Vec2 pos = PositionOf(*this);
    const std::int32_t state = Active != 0 ? 1 : 0;
    float fx = pos.x;
    float fy = pos.y;
    if (AlignX == ALIGN_CENTER) {
        fx -= TextureWidth(state) * 0.5f;
    } else if (AlignX == ALIGN_MAX) {
        fx -= TextureWidth(state);
    }
    if (AlignY == ALIGN_CENTER) {
        fy -= TextureHeight(state) * 0.5f;
    } else if (AlignY == ALIGN_MAX) {
        fy -= TextureHeight(state);
    }
    x = TruncateToInt(fx);
    y = TruncateToInt(fy);
}

// Returns the whole message because Render also needs its Rect, Width and Height. The loaded
// texture stays owned in LoadedTextures when another takes its place; the replacement must live as
// long as the button may draw it.
kxMenuImage kxImageButton::AskImage(std::int32_t state) {
    kxMenuImage image;
    image.Item = this;
    image.State = state;
    if (SendThroughBinding(ImageFunction, kxMenuImageName, image) && image.Texture != nullptr &&
        image.Texture != Textures[state]) {
        Textures[state] = image.Texture;
    }
    return image;
}

void kxImageButton::GetRect(FloatRect& outRect) {
    const std::int32_t state = StateOr(Active != 0 ? 1 : 0);
    // Asked before measuring, since the answer may replace the texture whose size is used next.
    // The Image function therefore runs for rectangle queries as well as for drawing.
    AskImage(state);
    // -1 means the texture's own size.
    const float w = SizeX == -1.0f ? TextureWidth(state) : SizeX;
    const float h = SizeY == -1.0f ? TextureHeight(state) : SizeY;
    std::int32_t x = 0;
    std::int32_t y = 0;
    GetTopLeft(x, y);
    outRect = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(x) + w,
               static_cast<float>(y) + h};
}

bool kxImageButton::ParseElement(MenuLoader& loader, const WString& element,
                                 const MenuAttributes& attributes) {
    // The index is the state: Name-1 is the image for state 2 and Name2 the one for state 3.
    static const char16_t* const imageNames[STATES] = {u"Name0", u"Name1", u"Name-1", u"Name2"};
    static const char16_t* const shaderNames[STATES] = {u"Name0", u"Name1", u"Name-11", u"Name2"};
    const bool image = EqualsNoCase(element, u"Image");
    if (image || EqualsNoCase(element, u"Shader")) {
        WString* names = image ? TextureNames : ShaderNames;
        const char16_t* const* keys = image ? imageNames : shaderNames;
        VarTree table;
        for (const MenuAttribute& attribute : attributes) {
            table.Set(attribute.name, attribute.value);
            // Name fills all four states, so a name for a single state has to come after it in the
            // attribute list or it is overwritten.
            if (EqualsNoCase(attribute.name, u"Name")) {
                for (std::size_t state = 0; state < STATES; ++state) {
                    names[state] = attribute.value;
                }
            } else if (image && EqualsNoCase(attribute.name, u"Func")) {
                ImageFunction = MenuFuncBinding{nullptr, attribute.value, table};
            } else {
                for (std::size_t state = 0; state < STATES; ++state) {
                    if (EqualsNoCase(attribute.name, keys[state])) {
                        names[state] = attribute.value;
                    }
                }
            }
        }
        return true;
    }
    const bool offset = EqualsNoCase(element, u"Offset");
    const bool size = EqualsNoCase(element, u"Size");
    if (offset || size) {
        // Offset and Size share one loop; only the pair of functions differs. Func sets both axes,
        // and the fixed x and y count for Size alone.
        MenuFuncBinding& x = offset ? OffsetXFunction : SizeXFunction;
        MenuFuncBinding& y = offset ? OffsetYFunction : SizeYFunction;
        for (const MenuAttribute& attribute : attributes) {
            if (EqualsNoCase(attribute.name, u"FuncX")) {
                x.Name = attribute.value;
            } else if (EqualsNoCase(attribute.name, u"FuncY")) {
                y.Name = attribute.value;
            } else if (EqualsNoCase(attribute.name, u"Func")) {
                x.Name = attribute.value;
                y.Name = attribute.value;
            } else if (size && EqualsNoCase(attribute.name, u"x")) {
                SizeX = ToFloat(attribute.value);
            } else if (size && EqualsNoCase(attribute.name, u"y")) {
                SizeY = ToFloat(attribute.value);
            }
        }
        return true;
    }
    if (EqualsNoCase(element, u"Mask")) {
        for (const MenuAttribute& attribute : attributes) {
            if (EqualsNoCase(attribute.name, u"Image")) {
                // Loaded while parsing, not in Init. If the file is refused, an earlier mask stays
                // in use.
                LoadImageMask(Mask, MaskWidth, attribute.value);
            }
        }
        return true;
    }
    return kxButton::ParseElement(loader, element, attributes);
}

bool kxImageButton::HitTest(std::int32_t x, std::int32_t y) {
    if (!kxButton::HitTest(x, y)) {
        return false;
    }
    if (Mask.empty()) {
        return true;
    }
    std::int32_t tx = 0;
    std::int32_t ty = 0;
    GetTopLeft(tx, ty);
    // Mask pixels match screen units one to one from the button's corner. With a width of 64 and
    // the corner at (100, 50), point (110, 53) is entry 64 * 3 + 10 = 202. The 64-bit sums cannot
    // overflow, and an index outside the mask is a miss.
    const std::int64_t i = static_cast<std::int64_t>(MaskWidth) * (static_cast<std::int64_t>(y) - ty) +
                           (static_cast<std::int64_t>(x) - tx);
    return i >= 0 && i < static_cast<std::int64_t>(Mask.size()) && Mask[static_cast<std::size_t>(i)] != 0;
}

void kxImageButton::Render(kxGameMenuRender& payload) {
    kxMenuColor colour;
    colour.Item = this;
    // Starts as opaque white, so the picture keeps its own colours unless a handler changes them.
    colour.R = colour.G = colour.B = colour.A = 1.0f;
    HandleMessage(kxMenuColorName.id, &colour, sizeof(colour), 0);
    const float alpha = colour.A * payload.Alpha;
    // Leaves before SendBeginRender, so an invisible button sends neither the begin nor the end
    // message.
    if (alpha == 0.0f) {
        return;
    }
    // Disabled wins over active, and a valid forced state wins over both.
    const std::int32_t state = StateOr(IsEnabled() ? (Active != 0 ? 1 : 0) : 2);
    const kxMenuImage image = AskImage(state);
    // A value of 1 means in place. At 0.25, ox is 0.75: with a texture 200 wide the source starts
    // at 150 and, at full size, ends at 350, while the destination moves by the same fraction of
    // its width.
    const float ox = 1.0f - AskValue(OffsetXFunction, this);
    const float oy = 1.0f - AskValue(OffsetYFunction, this);
    const float sx = AskValue(SizeXFunction, this);
    const float sy = AskValue(SizeYFunction, this);
    const float tw = TextureWidth(state);
    const float th = TextureHeight(state);
    FloatRect source = {ox * tw, oy * th, (ox + sx) * tw, (oy + sy) * th};
    if (!IsZero(image.Rect)) {
        source = image.Rect;
    }
    SendBeginRender();
    std::int32_t tx = 0;
    std::int32_t ty = 0;
    GetTopLeft(tx, ty);
    FloatRect destination;
    // A size from the Image function is used as soon as either side is not zero; SizeX and SizeY
    // are then ignored.
    if (image.Width == 0.0f && image.Height == 0.0f) {
        const float w = SizeX == -1.0f ? tw : SizeX;
        const float h = SizeY == -1.0f ? th : SizeY;
        destination.left = static_cast<float>(tx + TruncateToInt(ox * w));
        destination.top = static_cast<float>(ty + TruncateToInt(oy * h));
        destination.right = destination.left + w;
        destination.bottom = destination.top + h;
    } else {
        destination.left = static_cast<float>(tx + TruncateToInt(ox * tw));
        destination.top = static_cast<float>(ty + TruncateToInt(oy * th));
        destination.right = destination.left + image.Width;
        destination.bottom = destination.top + image.Height;
    }
    if (SpriteRenderer* renderer = TheSpriteRenderer) {
        renderer->DrawSprite(Textures[state], source, destination, {colour.R, colour.G, colour.B, alpha},
                             Shaders[state].get());
        // Drawn after the sprite, so the selection tint lies over the picture.
        if (payload.Selected == this) {
            renderer->DrawRect(destination, {payload.Red, payload.Green, payload.Blue, payload.AlphaTint},
                               SpriteRenderer::alphaShader);
        }
    }
    // Sent even when there is no sprite renderer, so each begin message has its end.
    SendEndRender();
}
