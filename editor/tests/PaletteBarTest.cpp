// The palette window: one check per tool, the button that does nothing, icons from the icon files and
// the zoom controls reaching the view.

#include "core/tests/FolderFixture.h"
#include "editor/EditorResources.h"
#include "editor/Palette.h"
#include "platform/mfc/Testing.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace mfc;
namespace ui = mfc::scripted;

// A 16 x 16 icon of one colour (0xAARRGGBB), 32 bits per pixel.
std::string Icon(std::uint32_t colour) {
    std::string bytes;
    auto u16 = [&](std::uint16_t v) { bytes.append(reinterpret_cast<const char*>(&v), 2); };
    auto u32 = [&](std::uint32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); };
    const std::uint32_t imageSize = 40 + 16 * 16 * 4 + 16 * 4;
    u16(0);
    u16(1);
    u16(1);
    bytes += std::string("\x10\x10\0\0", 4);
    u16(1);
    u16(32);
    u32(imageSize);
    u32(22);
    u32(40);
    u32(16);
    u32(32); // colour and mask
    u16(1);
    u16(32);
    for (int i = 0; i < 6; ++i) {
        u32(0);
    }
    for (int i = 0; i < 16 * 16; ++i) {
        u32(colour);
    }
    bytes += std::string(16 * 4, '\0'); // every pixel shown
    return bytes;
}

struct Zoom : ZoomTarget {
    void ZoomIn() override { calls.push_back(-1); }
    void ZoomOut() override { calls.push_back(-2); }
    void SetZoom(int percent) override { calls.push_back(percent); }
    std::vector<int> calls;
};

int Checked(int index) {
    return PaletteAt(index).button->GetCheck();
}

TEST(PaletteWindow, ChecksIconsAndZoom) {
    TempFolder icons;
    icons.Write("Editor/Time Trigger.ICO", Icon(0xFFFF0000u));
    FolderProvider provider(icons.Prefix());
    FileProviders.insert(FileProviders.begin(), &provider);
    thePaletteBar.Create();
    ASSERT_NE(thePaletteBar.m_hWnd, nullptr);
    const HWND window = thePaletteBar.m_hWnd;
    thePaletteBar.Create(); // once per program
    EXPECT_EQ(thePaletteBar.m_hWnd, window);
    FileProviders.erase(std::find(FileProviders.begin(), FileProviders.end(), &provider));

    // Every entry with a command id is bound; 70 has no button, 1106 stays unbound.
    for (int index = 1; index < PALETTE_ENTRIES; ++index) {
        SCOPED_TRACE(index);
        const PaletteEntry& entry = PaletteAt(index);
        if (index == TOOL_OLD_SPOTLIGHT) {
            EXPECT_EQ(entry.button, nullptr);
            continue;
        }
        ASSERT_NE(entry.button->m_hWnd, nullptr);
        EXPECT_EQ(entry.button->GetDlgCtrlID(), static_cast<int>(entry.commandId));
        EXPECT_EQ(entry.button->tipText, entry.name);
        EXPECT_EQ(entry.button->tip.GetToolCount(), 1);
    }
    EXPECT_EQ(thePaletteBar.zoomInButton.tipText, u"Zoom More");
    EXPECT_EQ(thePaletteBar.nothingButton.tipText, u"This button does nothing...");

    // The fixture icon by its pixels; a tool without an icon file shows none.
    ASSERT_NE(PaletteAt(8).button->GetIcon(), nullptr);
    EXPECT_EQ(PaletteAt(9).button->GetIcon(), nullptr);
    const ui::Image image = ui::Grab(PaletteAt(8).button->m_hWnd);
    int red = 0;
    for (std::uint32_t pixel : image.pixels) {
        red += (pixel & 0xFFFFFFu) == 0xFF0000u ? 1 : 0;
    }
    EXPECT_GE(red, 100);

    // The arrow is the first tool; a click checks its button only, also after the click toggled it.
    EXPECT_EQ(GetCurrentTool(), TOOL_SELECT);
    EXPECT_EQ(Checked(TOOL_SELECT), BST_CHECKED);
    for (int round = 0; round < 2; ++round) {
        ui::MouseClick(window, 1038);
        ui::Pump();
        PaletteAt(8).button->SendMessage(WM_MOUSEMOVE, 0, 0);
        EXPECT_EQ(GetCurrentTool(), 8);
        for (int index = 1; index < PALETTE_ENTRIES; ++index) {
            if (PaletteAt(index).button != nullptr) {
                EXPECT_EQ(Checked(index), index == 8 ? BST_CHECKED : BST_UNCHECKED) << round << " " << index;
            }
        }
    }
    SetCurrentTool(TOOL_SELECT); // the view's right click
    EXPECT_EQ(Checked(TOOL_SELECT), BST_CHECKED);
    EXPECT_EQ(Checked(8), BST_UNCHECKED);

    ui::MouseClick(window, IDC_PALETTE_NOTHING);
    ui::Pump();
    EXPECT_EQ(thePaletteBar.nothingButton.GetCheck(), BST_UNCHECKED);
    EXPECT_EQ(GetCurrentTool(), TOOL_SELECT);

    Zoom zoom;
    ui::MouseClick(window, IDC_ZOOM_IN); // no view yet: nothing
    thePaletteBar.SetView(&zoom);
    ui::MouseClick(window, IDC_ZOOM_IN);
    ui::MouseClick(window, IDC_ZOOM_OUT);
    ui::Pump();
    EXPECT_EQ(zoom.calls, (std::vector<int>{-1, -2}));
    zoom.calls.clear();
    ui::Type(window, IDC_ZOOM, u"150");
    ui::Pump();
    ASSERT_FALSE(zoom.calls.empty());
    EXPECT_EQ(zoom.calls.back(), 150);
    thePaletteBar.SetView(nullptr);
}

} // namespace
