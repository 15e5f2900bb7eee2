#pragma once
// The chopper's HUD: the weapons panel with the ready weapons of channels 2 and 4 at the top left, the
// lives below it, the radar group at the bottom right and the energy, health and gun bars at the bottom
// left, on a virtual screen of 800 x 600. Each chopper holds its textures and shaders; the three fonts
// and the map texture are shared by all choppers and go at the program's release step. Main thread.

#include "core/EngineString.h"
#include "core/Math.h"

#include <array>
#include <cstdint>
#include <memory>

class Font;
class GdiFont;
class ShaderInstance;
class SpriteRenderer;
class VideoDevice;
class VideoResource;

// What the HUD draws on: the sprite renderer, or a recording in tests. Flags are the sprite
// renderer's alignment and anchor flags.
class HudCanvas {
public:
    virtual ~HudCanvas() = default;
    virtual void SetVirtualSize(float width, float height) = 0;
    virtual void ClearVirtualSize() = 0;
    virtual void Sprite(VideoResource* texture, const FloatRect& source, std::uint8_t alignment,
                        const Vec2& position, std::uint8_t anchor, ShaderInstance* shader) = 0;
    // The sprite through the renderer's transformed draw with the identity rotation.
    virtual void TransformedSprite(VideoResource* texture, const FloatRect& source, std::uint8_t alignment,
                                   const Vec2& position, std::uint8_t anchor, ShaderInstance* shader) = 0;
    virtual void Text(const WString& text, Font* font, const Vec2& position, std::uint8_t anchor) = 0;
    virtual float TextWidth(const WString& text, Font* font) = 0;
};

// The canvas of the sprite renderer, in white.
class SpriteCanvas : public HudCanvas {
public:
    explicit SpriteCanvas(SpriteRenderer& sprites) : renderer(sprites) {}
    void SetVirtualSize(float width, float height) override;
    void ClearVirtualSize() override;
    void Sprite(VideoResource* texture, const FloatRect& source, std::uint8_t alignment, const Vec2& position,
                std::uint8_t anchor, ShaderInstance* shader) override;
    void TransformedSprite(VideoResource* texture, const FloatRect& source, std::uint8_t alignment,
                           const Vec2& position, std::uint8_t anchor, ShaderInstance* shader) override;
    void Text(const WString& text, Font* font, const Vec2& position, std::uint8_t anchor) override;
    float TextWidth(const WString& text, Font* font) override;

    SpriteRenderer& renderer;
};

// What one HUD frame shows.
struct ChopperHudState {
    std::int32_t lives = 0;
    float health = 0.0f;
    float maxHealth = 0.0f;
    // The ready weapons of channels 2 and 4.
    std::int32_t counters[2] = {0, 0};
};

class ChopperHud {
public:
    static constexpr float VIRTUAL_WIDTH = 800.0f;
    static constexpr float VIRTUAL_HEIGHT = 600.0f;
    static constexpr std::int32_t PASS = 31;
    static constexpr std::uint32_t FONT_FLAGS = 0x1F;
    static constexpr std::int32_t FONT_SIZES[3] = {40, 25, 20};
    static constexpr std::int32_t MAP_TEXTURE_SIZE = 128;

    ChopperHud();
    ~ChopperHud();
    ChopperHud(const ChopperHud&) = delete;
    ChopperHud& operator=(const ChopperHud&) = delete;

    // The textures and shaders in their order (the crosshairs first, as the chopper loads them), the
    // shaders under the sprite renderer's variables; the shared fonts and map texture the first time.
    // Nothing without a device.
    void Load(VideoDevice* device);
    // The HUD of the state; nothing in any pass but 31.
    void Draw(HudCanvas& canvas, std::int32_t pass, const ChopperHudState& state) const;
    // The text of a counter: "%d", or a highlighted zero.
    static WString CounterText(std::int32_t count);

    std::unique_ptr<VideoResource> cross, crossLock, radar, radarSearch, score, weapons, cam;
    std::unique_ptr<ShaderInstance> bwAlphaShader;
    std::unique_ptr<VideoResource> energyHeat, healthBar, gunHeat, life, mapMask;
    std::unique_ptr<ShaderInstance> mapMaskShader, mapShader;
};

// The shared fonts (40, 25 and 20, in that order; null before the first chopper with a device) and
// the shared map texture.
Font* ChopperHudFont(int index);
// Frees the shared fonts and map texture: the program's release step.
void ReleaseChopperHudShared();
