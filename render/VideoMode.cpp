/*
 * Turns a mode text such as "800x600@32" into a renderer of that size. ApplyCurrentVideoMode
 * fetches the text, ApplyVideoMode has ParseVideoMode split it into numbers and passes width and
 * height on to the device.
 */
#include "render/VideoMode.h"

#include "core/Engine.h"
#include "core/VarTree.h"
#include "render/VideoDevice.h"

#include <climits>
#include <vector>

namespace {

// The decimal digits from `start` (clamped to the int range); 0 when there are none.
int ReadDigits(const WString& text, std::size_t start) {
    // The limit is tested after each digit, so value stays far inside long long: "99999999999"
    // gives 999999999 after nine digits, passes INT_MAX at the tenth and returns there.
    long long value = 0;
    for (std::size_t i = start; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i] - u'0');
        if (value > INT_MAX) {
            return INT_MAX;
        }
    }
    return static_cast<int>(value);
}

int ReadAfter(const WString& text, char16_t marker) {
    const std::size_t at = text.find(marker);
    return at == WString::npos ? 0 : ReadDigits(text, at + 1);
}

} // namespace

bool ParseVideoMode(const WString& text, int& width, int& height, int& bits) {
    width = ReadDigits(text, 0);
    // In "800x600@32" the 'x' is at 3, so reading starts at 4 and stops at '@' with 600.
    height = ReadAfter(text, u'x');
    bits = ReadAfter(text, u'@');
    return true;
}

void ApplyVideoMode(const WString& mode) {
    int width = 0;
    int height = 0;
    int bits = 0;
    ParseVideoMode(mode, width, height, bits);
    // The engine's video device is always the renderer's device.
    if (auto* device = static_cast<VideoDevice*>(Engine.video); device != nullptr) {
        std::vector<VideoResource*> none;
        device->CreateRenderer(Engine.window, {width, height}, PIXEL_X8R8G8B8, none);
    }
    Engine.frameTimer.Start();
}

void ApplyCurrentVideoMode() {
    ApplyVideoMode(GetVarString(ConsoleVariables.Get(u"VideoMode"), u"800x600@32"));
}
