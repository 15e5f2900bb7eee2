// Fuzz target: a menu file with the engine's item classes, loaded from memory on the null video device
// and then run as a menu for a few frames of input (clicks and keys across the screen), updates and
// drawing. The input splits at its first NUL byte into "Menu\Fuzz.kxMenu" and "Menu\Inc.kxMenu", which
// the first may include or switch to.
#include "core/Engine.h"
#include "core/VarTree.h"
#include "render/tests/DeviceTestSupport.h"
#include "tools/fuzzing/FuzzFiles.h"
#include "tools/fuzzing/FuzzTarget.h"
#include "ui/GameMenu.h"
#include "ui/MenuFile.h"
#include "ui/UiSubsystem.h"
#include "ui/tests/TestInput.h"

namespace {

constexpr std::uint32_t KEY_RETURN = 28;
constexpr std::uint32_t KEY_TAB = 15;
constexpr std::uint32_t KEY_PAD_ENTER = 156;
constexpr std::uint32_t KEY_UP = 200;
constexpr std::uint32_t KEY_DOWN = 208;
constexpr std::uint32_t KXK_MOUSE0 = 255;

// The frames: where the cursor is and what went down.
struct Frame {
    std::int32_t x;
    std::int32_t y;
    std::set<std::uint32_t> down;
};
const Frame FRAMES[] = {
    {400, 300, {}},           {400, 300, {KXK_MOUSE0}}, {100, 100, {KXK_MOUSE0}},
    {700, 500, {KEY_DOWN}},   {50, 550, {KXK_MOUSE0}},  {200, 400, {KEY_TAB}},
    {600, 150, {KEY_RETURN}}, {300, 200, {KEY_UP}},     {400, 300, {KEY_PAD_ENTER, KXK_MOUSE0}},
    {10, 10, {KEY_ESCAPE}},
};

} // namespace

void FuzzInit() {
    RegisterUiSubsystem();
    RunMenuFirstUseHooks();
}

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    static std::unique_ptr<D3D9Video> video = MakeNullDevice(nullptr);
    Engine.video = video.get();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t split = bytes.find('\0');
    FuzzFiles files;
    files.Add(u"Menu\\Fuzz.kxMenu", bytes.substr(0, split));
    files.Add(u"Menu\\Inc.kxMenu", split == std::string::npos ? std::string() : bytes.substr(split + 1));
    LoadMenuItems(u"Fuzz.kxMenu", false, VarTree());
    {
        TestInput input;
        GameMenu menu(u"Fuzz.kxMenu", true);
        menu.Visible = 1;
        for (const Frame& frame : FRAMES) {
            input.cursor[0] = frame.x;
            input.cursor[1] = frame.y;
            input.down = frame.down;
            menu.Input();
            menu.Update(0.05f, 0);
            menu.Render(0.0f, 0.0f);
        }
    }
    FreeMenus();
    Engine.video = nullptr;
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    AddDataSeeds(seeds, "Menu", ".kxMenu");
}
