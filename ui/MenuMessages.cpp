/*
 * Defines the name constants that menu messages are sent and recognised by, and enters them in the
 * name registry before main runs. A static object at the end of the list does the entering in its
 * constructor, so it relies on standing below the names. Apart from that, the code reads a colour
 * from comma-separated text into a message payload.
 */
#include "ui/MenuMessages.h"

#include "core/objects/MessageHandler.h"

// The extern declarations in the header give these constants external linkage; a namespace-scope
// const without one would be private to this file.
const RegistryName kxGameMenuItemName("kxGameMenuItem");
const RegistryName kxButtonName("kxButton");

const RegistryName kxMenuItemInitName("kxMenuItemInit");
const RegistryName kxMenuActivateName("kxMenuActivate");
const RegistryName kxMenuDeactivateName("kxMenuDeactivate");
const RegistryName kxMenuEnabledName("kxMenuEnabled");
const RegistryName kxMenuColorName("kxMenuColor");
const RegistryName kxMenuClickedName("kxMenuClicked");
const RegistryName kxMenuItemUpdateItemsName("kxMenuItemUpdateItems");
const RegistryName kxMenuItemSelectionChangedName("kxMenuItemSelectionChanged");
const RegistryName kxMenuItemInitSelectionName("kxMenuItemInitSelection");
const RegistryName kxMenuItemValueChangedName("kxMenuItemValueChanged");
const RegistryName kxSliderPercRangeMessageName("kxSliderPercRangeMessage");
const RegistryName kxSliderPrecisionMessageName("kxSliderPrecisionMessage");
const RegistryName kxMenuTextName("kxMenuText");
const RegistryName kxMenuFontName("kxMenuFont");
const RegistryName kxMenuImageName("kxMenuImage");
const RegistryName kxGameMenuInputName("kxGameMenuInput");
const RegistryName kxGameMenuUpdateName("kxGameMenuUpdate");
const RegistryName kxGameMenuRenderName("kxGameMenuRender");
const RegistryName kxMenuSwitchMessageName("kxMenuSwitchMessage");
const RegistryName kxAddMenuFuncName("kxAddMenuFunc");
const RegistryName kxDelMenuFuncName("kxDelMenuFunc");
const RegistryName kxMenuPosName("kxMenuPos");
const RegistryName kxMenuValueName("kxMenuValue");
const RegistryName kxMenuBeginRenderName("kxMenuBeginRender");
const RegistryName kxMenuEndRenderName("kxMenuEndRender");

namespace {

// Enters the names above at program start, after they are constructed (same file, later).
struct MenuNamesStartup {
    // The order against static constructors in other files is not fixed, so those must not count
    // on finding these entries.
    MenuNamesStartup() {
        // A name added above must be added here too, or it is defined but never entered by this
        // loop.
        for (const RegistryName* name : {&kxGameMenuItemName,
                                         &kxButtonName,
                                         &kxMenuItemInitName,
                                         &kxMenuActivateName,
                                         &kxMenuDeactivateName,
                                         &kxMenuEnabledName,
                                         &kxMenuColorName,
                                         &kxMenuClickedName,
                                         &kxMenuItemUpdateItemsName,
                                         &kxMenuItemSelectionChangedName,
                                         &kxMenuItemInitSelectionName,
                                         &kxMenuItemValueChangedName,
                                         &kxSliderPercRangeMessageName,
                                         &kxSliderPrecisionMessageName,
                                         &kxMenuTextName,
                                         &kxMenuFontName,
                                         &kxMenuImageName,
                                         &kxGameMenuInputName,
                                         &kxGameMenuUpdateName,
                                         &kxGameMenuRenderName,
                                         &kxMenuSwitchMessageName,
                                         &kxAddMenuFuncName,
                                         &kxDelMenuFuncName,
                                         &kxMenuPosName,
                                         &kxMenuValueName,
                                         &kxMenuBeginRenderName,
                                         &kxMenuEndRenderName}) {
            RegisterName(NameRegistry(), name->id, name->name);
        }
    }
} menuNamesStartup;

} // namespace

// With "0.5,1,0.25" the numbers start at 0, 4 and 6: R becomes 0.5, G 1 and B 0.25, then no comma
// is left and A keeps what the caller put there. Callers therefore set their defaults first.
void ReadFloat4List(kxMenuColor& colour, const WString& text) {
    float* components[4] = {&colour.R, &colour.G, &colour.B, &colour.A};
    std::size_t start = 0;
    // The component is written before the comma is looked for, so the last number counts without a
    // trailing comma. The whole text is passed with a start position, which relies on ToFloat
    // stopping at the next comma. The loop ends after A, so a fifth number is ignored.
    for (float* component : components) {
        *component = ToFloat(text, static_cast<int>(start));
        const std::size_t comma = text.find(u',', start);
        if (comma == WString::npos) {
            return;
        }
        // After a trailing comma this equals the text length, so one more component is still
        // written: "1," sets R to 1 and G to 0.
        start = comma + 1;
    }
}
