#pragma once
// Test support for the widget tests: the menu fixture with a sprite renderer on the in-memory device
// as the engine's video, keys that go up and a mouse wheel, and "WidgetProbe", a button that records
// what reaches it.

#include "core/Engine.h"
#include "render/ClipStack.h"
#include "render/SpriteRenderer.h"
#include "render/tests/SpriteDevice.h"
#include "ui/tests/MenuFixture.h"
#include "ui/tests/TestInput.h"

#include <memory>
#include <set>
#include <string>

inline const RegistryName WidgetProbeName("WidgetProbe");

class WheelInput : public TestInput {
public:
    bool KeyWentUp(std::uint32_t code) override { return up.count(code) != 0; }
    const float* GetMouseMove() override { return move; }
    // The frame's new state: the keys that went down and up, the cursor.
    void Frame(std::set<std::uint32_t> wentDown, std::set<std::uint32_t> wentUp = {}) {
        down = std::move(wentDown);
        up = std::move(wentUp);
    }

    std::set<std::uint32_t> up;
    float move[3] = {0.0f, 0.0f, 0.0f};
};

// What a probe saw of one input or render message.
struct ProbeSeen {
    float x = 0.0f;
    float y = 0.0f;
    std::int32_t inside = 0;
    float alpha = 0.0f;
    float offsetX = 0.0f;
    float offsetY = 0.0f;
    std::size_t clipDepth = 0;
};

class WidgetProbe : public EngineObject<WidgetProbe, kxButton, WidgetProbeName> {
public:
    WidgetProbe() {
        HandlerTable<WidgetProbe>::Get().FillOnce([](HandlerTable<WidgetProbe>& table) {
            table.Add(kxGameMenuRenderName.id,
                      &DispatchMenuMessage<WidgetProbe, kxGameMenuRender, &WidgetProbe::OnRender>);
        });
    }
    void GetRect(FloatRect& outRect) override { outRect = rect; }
    void OnInput(kxGameMenuInput& payload) override {
        inputs.push_back({payload.X, payload.Y, payload.Inside});
    }
    void OnRender(kxGameMenuRender& payload) {
        ProbeSeen seen;
        seen.alpha = payload.Alpha;
        if (TheSpriteRenderer != nullptr) {
            seen.offsetX = TheSpriteRenderer->drawOffsetX;
            seen.offsetY = TheSpriteRenderer->drawOffsetY;
        }
        seen.clipDepth = ClipStack.size();
        renders.push_back(seen);
        order->push_back(this);
    }
    void OnUpdate(kxGameMenuUpdate& payload) override {
        ++updates;
        kxButton::OnUpdate(payload);
    }
    void OnEnabled(kxMenuEnabled& payload) override { payload.Enabled = enabled; }
    void OnClicked(kxMenuClicked& payload) override {
        ++clicks;
        kxButton::OnClicked(payload);
    }

    FloatRect rect = {0.0f, 0.0f, 10.0f, 10.0f};
    std::vector<ProbeSeen> inputs;
    std::vector<ProbeSeen> renders;
    int updates = 0;
    int clicks = 0;
    std::uint8_t enabled = 1;
    // Where every probe notes that it was drawn.
    static inline std::vector<const WidgetProbe*>* order = nullptr;
};

class WidgetFixture : public MenuFixture {
protected:
    WidgetFixture() : device(800, 600) {}
    void SetUp() override {
        MenuFixture::SetUp();
        static MenuItemFactoryOf<WidgetProbe> probes;
        static bool registered = false;
        if (!registered) {
            registered = true;
            RegisterMenuItemFactory(&probes);
        }
        renderer = std::make_unique<SpriteRenderer>(&device);
        device.scope = renderer.get();
        // The fake device's shader is null; only a tag shader draws nothing.
        device.silentShader = reinterpret_cast<ShaderInstance*>(&silentTag);
        TheSpriteRenderer = renderer.get();
        Engine.video = &device;
        WidgetProbe::order = &drawOrder;
    }
    void TearDown() override {
        for (MessageHandler* function : ownFunctions) {
            for (auto entry = MenuFuncRegistry().begin(); entry != MenuFuncRegistry().end();) {
                entry = entry->second == function ? MenuFuncRegistry().erase(entry) : std::next(entry);
            }
        }
        MenuFixture::TearDown();
        WidgetProbe::order = nullptr;
        Engine.video = nullptr;
        TheSpriteRenderer = nullptr;
        ClipStack.clear();
        SpriteRenderer::alphaShader = nullptr;
        renderer.reset();
    }

    // A function of the test registered under the name until the test ends.
    void Register(MessageHandler& function, const char16_t* name) {
        RegisterMenuFuncAs(&function, name);
        ownFunctions.push_back(&function);
    }

    // The first item of a menu file holding the XML, as T (null when it is none).
    template <typename T>
    T* Load(const std::string& xml) {
        const std::string name = "Widget" + std::to_string(++files) + ".kxMenu";
        WriteMenu(name, xml);
        kxGameMenuItem* item = LoadMenu(ToWide(name), false, VarTree());
        return item != nullptr && item->IsA(T::ClassName().id) ? static_cast<T*>(item) : nullptr;
    }

    static WString ToWide(const std::string& text) { return WString(text.begin(), text.end()); }

    // A flat texture of the size that the test owns.
    Texture* MakeTexture(std::uint32_t width, std::uint32_t height) {
        TextureDesc description;
        description.width = description.textureWidth = width;
        description.height = description.textureHeight = height;
        description.mipLevels = 1;
        textures.emplace_back(device.CreateTexture(description));
        return textures.back().get();
    }

    fake::SpriteDevice device;
    std::unique_ptr<SpriteRenderer> renderer;
    WheelInput input;
    std::vector<std::unique_ptr<Texture>> textures;
    std::vector<const WidgetProbe*> drawOrder;
    std::vector<MessageHandler*> ownFunctions;
    int silentTag = 0;
    int files = 0;
};

// The destination rectangle of a recorded sprite draw.
inline FloatRect DestinationOf(const fake::DrawCall& call) {
    return {call.vertices.at(0).x, call.vertices.at(0).y, call.vertices.at(2).x, call.vertices.at(2).y};
}

inline bool operator==(const FloatRect& a, const FloatRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

inline std::ostream& operator<<(std::ostream& out, const FloatRect& r) {
    return out << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}
