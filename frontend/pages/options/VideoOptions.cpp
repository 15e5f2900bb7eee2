/*
 * Carries display-mode choices and window resizes to the video device. The mode list is built from
 * the device's displayModes through a map sorted by size, where one text such as "1024x768@32" is
 * sort key, IntName and row label at once. A resize enters through Handle, updates
 * window.windowRect and, in windowed mode, leaves through ApplyWindowSize. A new variable value
 * reaches the device through OnChange, provided it has a size.
 */
#include "frontend/pages/options/VideoOptions.h"

#include "core/Engine.h"
#include "core/Format.h"
#include "core/Logger.h"
#include "frontend/pages/options/OptionEntries.h"
#include "render/VideoDevice.h"
#include "render/VideoMode.h"

#include <algorithm>
#include <map>
#include <tuple>

const RegistryName kxVideoModeName("kxVideoMode");
const RegistryName kxVideoDeviceName("kxVideoDevice");

namespace {

constexpr std::int32_t MIN_WINDOW_SIZE = 16;
constexpr float MODE_ROW_HEIGHT = 20.0f;

struct ModeLess {
    bool operator()(const WString& a, const WString& b) const { return VideoModeLess(a, b); }
};

} // namespace

// The parsed numbers are compared, not the characters: "800x600@32" sorts before "1024x768@32",
// although as text '1' comes before '8'.
bool VideoModeLess(const WString& a, const WString& b) {
    int aw = 0, ah = 0, ab = 0;
    int bw = 0, bh = 0, bb = 0;
    ParseVideoMode(a, aw, ah, ab);
    ParseVideoMode(b, bw, bh, bb);
    return std::tie(aw, ah, ab) < std::tie(bw, bh, bb);
}

void ApplyWindowSize(std::int32_t width, std::int32_t height) {
    const WString mode = FormatW(u"%dx%d@32", width, height);
    ApplyVideoMode(mode);
    ConsoleVariables.Set(u"VideoMode", mode);
}

bool kxVideoMode::OnChange(const WString&, const WString& value) {
    int width = 0;
    int height = 0;
    int bits = 0;
    ParseVideoMode(value, width, height, bits);
    // The refusal concerns only the device: the value is still accepted, so true is returned here
    // as well.
    if (width <= 0 || height <= 0) {
        LogPrintf("VideoMode %s has no size: not applied", value);
        return true;
    }
    ApplyVideoMode(value);
    return true;
}

void kxVideoMode::BuildVideoModeList(kxMenuItemUpdateItems& payload) {
    // A list that already has entries is left as it is, so modes the device gains later do not
    // appear in it.
    if (payload.List == nullptr || payload.Children == nullptr || !payload.Children->empty()) {
        return;
    }
    const auto* device = static_cast<VideoDevice*>(Engine.video);
    if (device == nullptr) {
        return;
    }
    const WString templateName =
        payload.Params.GetString(u"Template", u"Options_Controls_ListBoxTemplate.kxMenu");
    std::map<WString, kxGameMenuItem*, ModeLess> modes;
    for (const DisplayMode& mode : device->displayModes) {
        // Drops shapes that are large one way and small the other: 1024x480 and 640x768 go,
        // 640x480 stays. A width of exactly 800 or a height of exactly 600 always passes.
        const bool opposite =
            (mode.width > 800 && mode.height < 600) || (mode.width < 800 && mode.height > 600);
        if (opposite) {
            continue;
        }
        const WString text = FormatW(u"%dx%d@%d", mode.width, mode.height, mode.bitsPerPixel);
        // Tested before the template is taken, so a repeated mode creates no items that would need
        // deleting.
        if (modes.count(text) != 0) {
            continue;
        }
        std::vector<kxGameMenuItem*> made = TakeTemplateEntries(templateName);
        if (made.empty()) {
            continue;
        }
        for (kxGameMenuItem* root : made) {
            root->IntName = text;
            SetEntryText(root, text);
        }
        modes[text] = made.front();
        // Only the first root item becomes an entry.
        for (std::size_t i = 1; i < made.size(); ++i) {
            delete made[i];
        }
    }
    std::vector<kxGameMenuItem*>& entries = *payload.Children;
    for (const auto& [text, entry] : modes) {
        // The row count is read before the push, so the rows land at 0, 20, 40 in the map's order.
        MoveEntry(entry, 0.0f, MODE_ROW_HEIGHT * static_cast<float>(entries.size()));
        BindEntryToList(entry, payload.List);
        entries.push_back(entry);
    }
}

void kxVideoMode::OnEnabled(kxMenuEnabled& payload) {
    // No window counts as not full screen.
    const bool fullScreen = Engine.window != nullptr && Engine.window->IsFullScreen();
    payload.Enabled = fullScreen ? 1 : 0;
}

void kxVideoDevice::OnEnabled(kxMenuEnabled& payload) {
    payload.Enabled = 0;
}

void kxVideoDevice::OnUpdateItems(kxMenuItemUpdateItems&) {}

void kxVideoDevice::OnSelectionChanged(kxMenuItemSelectionChanged&) {}

win32::LRESULT WindowSizeHandler::Handle(kxWindow* window, win32::UINT, win32::WPARAM, win32::LPARAM) {
    return window != nullptr ? OnWindowSize(*window) : 0;
}

win32::LRESULT WindowSizeHandler::OnWindowSize(kxWindow& window) {
    win32::RECT rect{};
    // If the rectangle cannot be read, the one stored last is used.
    if (window.handle != nullptr && win32::GetWindowRect(window.handle, &rect)) {
        window.windowRect = rect;
    }
    LogPrintf("Received WM_SIZE");
    const win32::RECT& r = window.windowRect;
    const win32::RECT& m = window.margins;
    // Margins are added edge by edge: edges 100 and 900 with margins 8 and -8 give 892 - 108 =
    // 784.
    std::int32_t width = (r.right + m.right) - (r.left + m.left);
    std::int32_t height = (r.bottom + m.bottom) - (r.top + m.top);
    LogPrintf("WindowSize = %d, %d", width, height);
    if (window.IsFullScreen()) {
        return 0;
    }
    // A collapsed window of 0 x 0 becomes 16 x 16, so the mode text always has a size.
    width = std::max(width, MIN_WINDOW_SIZE);
    height = std::max(height, MIN_WINDOW_SIZE);
    ApplyWindowSize(width, height);
    return 0;
}

kxVideoMode& VideoModeFunc() {
    static kxVideoMode function;
    return function;
}

kxVideoDevice& VideoDeviceFunc() {
    static kxVideoDevice function;
    return function;
}

WindowSizeHandler& WindowSizeFunc() {
    static WindowSizeHandler handler;
    return handler;
}
