#pragma once
// The language option: kxLanguageFunc lists the language files "Misc\*.KXL" at every update, switches
// the engine's language when Language changes (then rebuilds the open menus and the HUD) and gives
// items the image of their "Name" in the current language, from a cache that lives until the release
// steps. Main thread only.

#include "core/VarTree.h"
#include "frontend/pages/MenuFunction.h"
#include "frontend/pages/options/ConfigFunc.h"
#include "render/VideoResource.h"

#include <map>

extern const RegistryName kxLanguageFuncName;

class kxLanguageFunc : public MenuFunction<kxLanguageFunc, kxConfigFunc, kxLanguageFuncName>,
                       public VarListener {
public:
    ~kxLanguageFunc() override;

    // OnLanguageChanged: nothing for the current language (ignoring case); else the engine loads the
    // language when its file exists, and MENUREFRESH and HUDREFRESH run. Accepts.
    bool OnChange(const WString& variable, const WString& value) override;
    // One entry per language file, in the search's order, "OffsetX" / "OffsetY" (0, 24) apart.
    void BuildLanguageList(kxMenuItemUpdateItems& payload);
    // The texture "<Name>_<Language>", loaded once and cached (none included).
    void GetLanguageImage(kxMenuImage& payload);
    // Deletes the cached textures (the release step, while the video device still exists).
    void ReleaseImages();

    std::map<WString, Texture*, NoCaseLess> images;

    using Slots = MenuSlots<MenuSlot<kxMenuItemUpdateItemsName, &kxLanguageFunc::BuildLanguageList>,
                            MenuSlot<kxMenuImageName, &kxLanguageFunc::GetLanguageImage>>;
};

kxLanguageFunc& LanguageFunc();
