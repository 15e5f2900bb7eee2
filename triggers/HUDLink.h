#pragma once
// Mission information on the screen while it is shown (from firing to reset): the text of its
// sources (kinds 0 and 1), map icons of their entities (2), a 3D arrow to the nearest of them (4), or,
// under Name, the colour, text and image of HUD menu items (5). Kind 3 draws nothing. Main thread.

#include "core/EngineString.h"
#include "core/triggers/Trigger.h"
#include "render/VideoResource.h"

#include <cstdint>
#include <vector>

class Model;
struct RenderPassContext;
struct kxMenuColor;
struct kxMenuImage;
struct kxMenuText;

extern const RegistryName kxHUDLinkName;

class kxHUDLink : public EngineObject<kxHUDLink, kxTrigger, kxHUDLinkName> {
public:
    enum Kind : std::uint32_t {
        KIND_SPACE1 = 0,
        KIND_SPACE2 = 1,
        KIND_MAP = 2,
        KIND_WEAPON = 3,
        KIND_ARROW = 4,
        KIND_CUSTOM = 5,
    };
    // The overlay pass, and the arrow's pass with its own camera.
    static constexpr std::int32_t PASS_OVERLAY = 31;
    static constexpr std::int32_t PASS_ARROW = 29;

    kxHUDLink();
    // Leaves the menu functions; releases the texture and the arrow.
    ~kxHUDLink() override;
    // The saved fields; no texture, arrow or sources, not shown.
    kxHUDLink(const kxHUDLink& other);

    // Kind 4 loads "Models\Arrow.KXM" into the game's shader variables.
    virtual void PreCache();
    virtual void OnReset();
    // While enabled: forwards, shows, loads Image, takes Links (or appends the firer) as Sources,
    // registers kind 5 under Name, fires the targets with the own id.
    virtual void OnTrigger(std::uint32_t& value);
    virtual void Render(RenderPassContext& pass);
    virtual void OnMenuColor(kxMenuColor& color);
    // The item's text is the format of each source's answer, in turn.
    virtual void OnMenuText(kxMenuText& text);
    virtual void OnMenuImage(kxMenuImage& image);
    void Save(SerialWriter& writer) override;
    // Name from content version 57 on.
    void Load(SerialReader& reader) override;

    // The entities the sources stand for whose hit points are not 0, with their positions.
    struct Target {
        std::uint32_t id;
        Vec3 position;
    };
    std::vector<Target> LiveTargets();

    Texture* texture = nullptr;
    Model* arrow = nullptr;
    std::uint8_t Shown = 0;
    std::vector<std::uint32_t> Sources;
    WString Image;
    Colour4 Color{1.0f, 1.0f, 1.0f, 1.0f};
    std::uint32_t DisplayKind = KIND_MAP;
    std::uint32_t TextFormat = 0;
    WString Name;
    std::vector<std::uint32_t> Links;

private:
    void DrawTexts(float y);
    void DrawMapIcons();
    void DrawArrow();
};
