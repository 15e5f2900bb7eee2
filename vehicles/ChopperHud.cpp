/*
 * Draws the chopper's HUD in one render pass and keeps the fonts and map texture that choppers
 * share. Load fills the textures and shaders, and Draw then reads them with one frame's state and
 * sends each element to a HudCanvas. SpriteCanvas is the canvas that passes those calls on to the
 * sprite renderer. The shared resources live in one static record, made by the first Load with a
 * device and kept until ReleaseChopperHudShared.
 */
#include "vehicles/ChopperHud.h"

#include "core/Format.h"
#include "core/VarTree.h"
#include "render/Font.h"
#include "render/SpriteRenderer.h"
#include "render/VideoDevice.h"
#include "render/shaders/ShaderInstance.h"
#include "ui/FontTable.h"
#include "ui/GdiFont.h"

namespace {

constexpr Colour4 WHITE{1.0f, 1.0f, 1.0f, 1.0f};
constexpr Colour4 BLACK{0.0f, 0.0f, 0.0f, 1.0f};
constexpr const char16_t* FONT_FACE = u"Mekanik LET Plain:";
// These values serve both as a sprite's alignment, the point of the sprite placed at the position,
// and as its anchor, the screen point the position is measured from.
constexpr std::uint8_t TOP_LEFT = 9;
constexpr std::uint8_t BOTTOM_LEFT = 12;
constexpr std::uint8_t BOTTOM_RIGHT = 36;
constexpr std::uint8_t CENTRE = 18;
// Added for elements anchored at the left or top, negated for those anchored at the right or
// bottom, where coordinates run back into the screen.
constexpr float MARGIN = 4.0f;
constexpr Vec2 COUNTER_POSITIONS[2] = {{56.0f, 27.0f}, {56.0f, 88.0f}};
constexpr Vec2 LIVES_POSITION{4.0f, 120.0f};
constexpr float LIFE_ICON_GAP = 8.0f;
constexpr float LIFE_ICON_Y = 125.0f;
constexpr float GUN_HEAT_X = 64.0f;
constexpr int TEXT_FONT = 2;

// Plain owning pointers: destroying a ChopperHud leaves them alone, and ReleaseChopperHudShared
// deletes them.
struct SharedResources {
    GdiFont* fonts[3] = {nullptr, nullptr, nullptr};
    VideoResource* mapTexture = nullptr;
};

SharedResources& Shared() {
    static SharedResources shared;
    return shared;
}

// The source rectangle covering a full texture. A null texture gives a default rectangle, so Draw
// can pass textures that did not load without testing each one.
FloatRect Whole(const VideoResource* texture) {
    if (texture == nullptr) {
        return {};
    }
    return {0.0f, 0.0f, texture->GetWidth(), texture->GetHeight()};
}

// The parent is set once, at load, so the sprite renderer has to exist by then for the shader to
// be linked to it. A shader that did not load comes back as null.
std::unique_ptr<ShaderInstance> LoadSpriteShader(VideoDevice& device, const WString& name) {
    std::unique_ptr<ShaderInstance> shader(device.LoadShader(name, VarTree()));
    if (shader != nullptr && TheSpriteRenderer != nullptr) {
        shader->SetParent(TheSpriteRenderer);
    }
    return shader;
}

} // namespace

void SpriteCanvas::SetVirtualSize(float width, float height) {
    renderer.SetVirtualSize(width, height);
}

void SpriteCanvas::ClearVirtualSize() {
    renderer.ClearVirtualSize();
}

void SpriteCanvas::Sprite(VideoResource* texture, const FloatRect& source, std::uint8_t alignment,
                          const Vec2& position, std::uint8_t anchor, ShaderInstance* shader) {
    renderer.DrawSpriteAnchored(texture, source, alignment, position, anchor, WHITE, shader);
}

void SpriteCanvas::TransformedSprite(VideoResource* texture, const FloatRect& source, std::uint8_t alignment,
                                     const Vec2& position, std::uint8_t anchor, ShaderInstance* shader) {
    // The four numbers are the rows of a 2 x 2 identity matrix, so the sprite is neither turned
    // nor scaled.
    renderer.DrawSpriteAligned(texture, source, alignment, position, {1.0f, 0.0f, 0.0f, 1.0f}, anchor, WHITE,
                               shader);
}

void SpriteCanvas::Text(const WString& text, Font* font, const Vec2& position, std::uint8_t anchor) {
    renderer.DrawText(text, font, TOP_LEFT, position, anchor, WHITE, nullptr, false);
}

// Without a font the width is 0, and Draw then puts the life icon at x = 0 + 4 + 8 = 12.
float SpriteCanvas::TextWidth(const WString& text, Font* font) {
    return font != nullptr ? font->GetTextWidth(text) : 0.0f;
}

// Both are defined here because the header only forward declares the types held by unique_ptr, and
// destroying those members needs the complete types.
ChopperHud::ChopperHud() = default;
ChopperHud::~ChopperHud() = default;

// A second call replaces this chopper's own textures and shaders, the unique_ptrs freeing the old
// ones, but leaves shared resources that already exist as they are.
void ChopperHud::Load(VideoDevice* device) {
    if (device == nullptr) {
        return;
    }
    const auto texture = [device](const char16_t* name) {
        return std::unique_ptr<VideoResource>(device->LoadTexture(name));
    };
    cross = texture(u"Cross.KXT");
    crossLock = texture(u"CrossLock.KXT");
    radar = texture(u"HUD_Radar.KXT");
    radarSearch = texture(u"HUD_RadarSearch.KXT");
    score = texture(u"HUD_Score.KXT");
    weapons = texture(u"HUD_Weapons.KXT");
    cam = texture(u"HUD_Cam.KXT");
    bwAlphaShader = LoadSpriteShader(*device, u"kxSprite_BW_Alpha.KXS");
    energyHeat = texture(u"HUD_EnergyHeat.KXT");
    healthBar = texture(u"HUD_Health.KXT");
    gunHeat = texture(u"HUD_GunHeat.KXT");
    life = texture(u"HUD_Life.KXT");
    mapMask = texture(u"MapMask.KXT");
    mapMaskShader = LoadSpriteShader(*device, u"kxSprite_MapMask.KXS");
    mapShader = LoadSpriteShader(*device, u"kxSprite_Map.KXS");

    SharedResources& shared = Shared();
    // The first font stands for all three, since they are made together here and cleared together
    // on release.
    if (shared.fonts[0] == nullptr) {
        for (int i = 0; i < 3; ++i) {
            shared.fonts[i] = MakeFont(FONT_FLAGS, FONT_FACE, FONT_SIZES[i], false, 0.0f, 0.0f, WHITE, BLACK);
        }
    }
    // Tested apart from the fonts, so a texture that is still null is tried again by the next
    // Load.
    if (shared.mapTexture == nullptr) {
        TextureDesc description;
        description.width = MAP_TEXTURE_SIZE;
        description.height = MAP_TEXTURE_SIZE;
        description.textureWidth = MAP_TEXTURE_SIZE;
        description.textureHeight = MAP_TEXTURE_SIZE;
        description.mipLevels = 1;
        shared.mapTexture = device->CreateTexture(description);
    }
}

// 0 gives "^10" and 3 gives "3"; a negative count is printed with its sign.
WString ChopperHud::CounterText(std::int32_t count) {
    return count == 0 ? WString(u"^10") : FormatW(u"%d", count);
}

// The pass test comes before SetVirtualSize, so a skipped pass leaves the canvas untouched. Past
// it, every path reaches ClearVirtualSize at the end.
void ChopperHud::Draw(HudCanvas& canvas, std::int32_t pass, const ChopperHudState& state) const {
    if (pass != PASS) {
        return;
    }
    canvas.SetVirtualSize(VIRTUAL_WIDTH, VIRTUAL_HEIGHT);
    // Index 2 is the smallest shared font, size 20; it is null until a Load has made the fonts.
    Font* font = ChopperHudFont(TEXT_FONT);
    canvas.Sprite(weapons.get(), Whole(weapons.get()), TOP_LEFT, {MARGIN, MARGIN}, TOP_LEFT, nullptr);
    for (int i = 0; i < 2; ++i) {
        canvas.Text(CounterText(state.counters[i]), font, COUNTER_POSITIONS[i], TOP_LEFT);
    }
    const WString lives = FormatW(u"%d x", state.lives);
    canvas.Text(lives, font, LIVES_POSITION, TOP_LEFT);
    // The icon follows the measured text, so it shifts as the number gains digits. A text 30 wide
    // starts at 4 and ends at 34, and the icon goes to 30 + 4 + 8 = 42, a gap of 8.
    canvas.Sprite(life.get(), Whole(life.get()), TOP_LEFT,
                  {canvas.TextWidth(lives, font) + MARGIN + LIFE_ICON_GAP, LIFE_ICON_Y}, TOP_LEFT, nullptr);

    const FloatRect radarRect = Whole(radar.get());
    // The middle of the radar panel, measured back from the bottom right corner. A panel of 128 x
    // 128 gives -4 - 64 = -68 on both axes. The mask and the search sprite use the same point, so
    // they follow the panel if its texture changes size.
    const Vec2 centre{-MARGIN - radarRect.right / 2.0f, -MARGIN - radarRect.bottom / 2.0f};
    canvas.Sprite(mapMask.get(), Whole(mapMask.get()), CENTRE, centre, BOTTOM_RIGHT, mapMaskShader.get());
    canvas.Sprite(radar.get(), radarRect, BOTTOM_RIGHT, {-MARGIN, -MARGIN}, BOTTOM_RIGHT, nullptr);
    // Aligned by its top left corner, so that corner, not the sprite's middle, sits on the radar's
    // centre.
    canvas.TransformedSprite(radarSearch.get(), Whole(radarSearch.get()), TOP_LEFT, centre, BOTTOM_RIGHT,
                             nullptr);

    canvas.Sprite(energyHeat.get(), Whole(energyHeat.get()), BOTTOM_LEFT, {MARGIN, -MARGIN}, BOTTOM_LEFT,
                  nullptr);
    FloatRect bar = Whole(healthBar.get());
    // A maximum of 0 or less gives an empty bar and avoids the division; health above the maximum
    // still gives a full one.
    const float share = state.maxHealth > 0.0f ? Clamp(state.health / state.maxHealth, 0.0f, 1.0f) : 0.0f;
    // Cuts the source rectangle instead of scaling the sprite. With 75 of 100 health a bar 200
    // wide shows its left 150, and the bottom left alignment keeps that end in place.
    bar.right *= share;
    canvas.Sprite(healthBar.get(), bar, BOTTOM_LEFT, {MARGIN, -MARGIN}, BOTTOM_LEFT, nullptr);
    canvas.Sprite(gunHeat.get(), Whole(gunHeat.get()), BOTTOM_LEFT, {GUN_HEAT_X, -MARGIN}, BOTTOM_LEFT,
                  nullptr);
    // Ends the virtual size set above, so it does not carry over to whatever the renderer draws
    // next.
    canvas.ClearVirtualSize();
}

// An index outside 0 to 2 gives null. The pointer stays owned by the shared record, so it must not
// be used after ReleaseChopperHudShared.
Font* ChopperHudFont(int index) {
    return index >= 0 && index < 3 ? Shared().fonts[index] : nullptr;
}

void ReleaseChopperHudShared() {
    SharedResources& shared = Shared();
    // Taken by reference so that the array's own slots become null. A repeated release then
    // deletes only null pointers, and a later Load builds the fonts again.
    for (GdiFont*& font : shared.fonts) {
        delete font;
        font = nullptr;
    }
    delete shared.mapTexture;
    shared.mapTexture = nullptr;
}
