#pragma once
// kxPlayerMirror: the race HUD's rear-view mirror and the "PlayerMirror" option. Each image request
// renders the world backwards from the local car into a pooled target of the item's size ("x", "y",
// 256 by default); the target and its depth buffer stay taken until the next request, so the picture
// survives until the item has drawn it. Everything else is kxConfigFunc's. Main thread.

#include "frontend/pages/MenuFunction.h"
#include "frontend/pages/options/ConfigFunc.h"

#include <cstdint>
#include <memory>

class VideoResource;
class kxVisibleSet;

extern const RegistryName kxPlayerMirrorName;

class kxPlayerMirror : public MenuFunction<kxPlayerMirror, kxConfigFunc, kxPlayerMirrorName> {
public:
    static constexpr float DEFAULT_SIZE = 256.0f;
    static constexpr std::int32_t FIRST_PASS = 1;
    static constexpr std::int32_t LAST_PASS = 20;
    static constexpr float FIELD_OF_VIEW_DEGREES = 20.0f;
    static constexpr float NEAR_PLANE = 1.0f;
    static constexpr float FAR_PLANE = 1000000.0f;

    kxPlayerMirror();
    // Hands back the buffers it still holds.
    ~kxPlayerMirror() override;
    kxPlayerMirror(const kxPlayerMirror&) = delete;
    kxPlayerMirror& operator=(const kxPlayerMirror&) = delete;

    // The alpha becomes "PlayerMirror" (0 when unset); red, green and blue stay.
    virtual void OnColor(kxMenuColor& payload);
    // The mirror picture: without a video device nothing; without the local car, the game's frame
    // renderer or its drawn world the target as the pool gave it.
    virtual void OnImage(kxMenuImage& payload);

    // After kxConfigFunc's slots.
    using Slots = MenuSlots<MenuSlot<kxMenuColorName, &kxPlayerMirror::OnColor>,
                            MenuSlot<kxMenuImageName, &kxPlayerMirror::OnImage>>;

    // Gives the held target and depth buffer back to their pools (those the pools still know).
    void HandBack();

    // The buffers of the last request, taken from the pools until the next one.
    VideoResource* texture = nullptr;
    VideoResource* depth = nullptr;
    // The mirror's visible set, made at the first render, and the game count it was built for.
    std::unique_ptr<kxVisibleSet> visibleSet;
    std::uint32_t visibleSetGame = 0;
};
