// Fuzz target: a menu file with the engine's item classes, loaded from memory on the null video device.
// The input splits at its first NUL byte into "Menu\Fuzz.kxMenu" and "Menu\Inc.kxMenu", which the
// first may include.
#include "core/Engine.h"
#include "core/VarTree.h"
#include "render/tests/DeviceTestSupport.h"
#include "tools/fuzzing/FuzzFiles.h"
#include "tools/fuzzing/FuzzTarget.h"
#include "ui/GameMenu.h"
#include "ui/MenuFile.h"
#include "ui/UiSubsystem.h"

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
    FreeMenus();
    Engine.video = nullptr;
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    AddDataSeeds(seeds, "Menu", ".kxMenu");
}
