#include "ui/MenuFile.h"

#include "core/Format.h"
#include "core/Logger.h"
#include "core/files/FileProvider.h"
#include "core/files/ReadStream.h"
#include "platform/win32/CodePage.h"
#include "ui/Dialog.h"
#include "ui/GameMenuItem.h"
#include "ui/ImageButton.h"
#include "ui/ListBox.h"
#include "ui/MultiList.h"
#include "ui/Offset.h"
#include "ui/Panel.h"
#include "ui/ScrollBar.h"
#include "ui/Slider.h"
#include "ui/TextButton.h"

#include <algorithm>
#include <climits>
#include <expat.h>
#include <string>

namespace {

std::vector<const MenuItemFactory*>& RegisteredFactories() {
    static std::vector<const MenuItemFactory*> factories;
    return factories;
}

bool factoryTableBuilt = false;

// The widget classes, entered before the registered factories in this order.
const MenuItemFactoryOf<kxPanel> panelFactory;
const MenuItemFactoryOf<kxImageButton> imageButtonFactory;
const MenuItemFactoryOf<kxDialog> dialogFactory;
const MenuItemFactoryOf<kxMultiList> multiListFactory;
const MenuItemFactoryOf<kxScrollBar> scrollBarFactory;
const MenuItemFactoryOf<kxOffset> offsetFactory;
const MenuItemFactoryOf<kxTextButton> textButtonFactory;
const MenuItemFactoryOf<kxSlider> sliderFactory;
const MenuItemFactoryOf<kxListBox> listBoxFactory;
const MenuItemFactory* const widgetFactories[] = {&panelFactory,      &imageButtonFactory, &dialogFactory,
                                                  &multiListFactory,  &scrollBarFactory,   &offsetFactory,
                                                  &textButtonFactory, &sliderFactory,      &listBoxFactory};

// The files being parsed right now, outermost first.
std::vector<WString>& ParseChain() {
    static std::vector<WString> chain;
    return chain;
}

void EnterFactory(const MenuItemFactory* factory) {
    MenuItemFactories().emplace(factory->GetClassID(), factory);
}

kxGameMenuItem* CreateByName(const char* name) {
    const auto found = MenuItemFactories().find(HashName(name));
    return found != MenuItemFactories().end() ? found->second->Create() : nullptr;
}

WString FromUtf8(const char* text) {
    return text != nullptr ? win32::FromUtf8(text) : WString();
}

void StartElement(void* userData, const XML_Char* name, const XML_Char** attributes) {
    auto& loader = *static_cast<MenuLoader*>(userData);
    if (!loader.OpenItems.empty()) {
        kxGameMenuItem* item = loader.OpenItems.back();
        loader.OpenItems.push_back(item);
        MenuAttributes list;
        for (const XML_Char** attribute = attributes; attribute != nullptr && attribute[0] != nullptr;
             attribute += 2) {
            list.push_back({FromUtf8(attribute[0]), FromUtf8(attribute[1])});
        }
        item->ParseElement(loader, FromUtf8(name), list);
        return;
    }
    if (kxGameMenuItem* item = CreateByName(name)) {
        MenuStore().emplace_back(item);
        loader.RootItems.push_back(item);
        loader.OpenItems.push_back(item);
    }
}

void EndElement(void* userData, const XML_Char* name) {
    auto& loader = *static_cast<MenuLoader*>(userData);
    std::vector<kxGameMenuItem*>& open = loader.OpenItems;
    if (open.empty()) {
        return;
    }
    kxGameMenuItem* top = open.back();
    if (open.size() == 1 || open[open.size() - 2] != top) {
        top->Init();
    }
    top->ParseEndElement(loader, FromUtf8(name));
    open.pop_back();
}

struct ParserDeleter {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

} // namespace

void RegisterMenuItemFactory(const MenuItemFactory* factory) {
    if (factory == nullptr) {
        return;
    }
    RegisteredFactories().push_back(factory);
    if (factoryTableBuilt) {
        EnterFactory(factory);
    }
}

std::map<NameId, const MenuItemFactory*>& MenuItemFactories() {
    static std::map<NameId, const MenuItemFactory*> table;
    return table;
}

void BuildMenuItemFactoryTable() {
    if (factoryTableBuilt) {
        return;
    }
    factoryTableBuilt = true;
    for (const MenuItemFactory* factory : widgetFactories) {
        EnterFactory(factory);
    }
    for (const MenuItemFactory* factory : RegisteredFactories()) {
        EnterFactory(factory);
    }
}

std::map<WString, const MenuItemList*, NoCaseLess>& LoadingMenus() {
    static std::map<WString, const MenuItemList*, NoCaseLess> loading;
    return loading;
}

MenuPathMap& MenuCache() {
    static MenuPathMap cache;
    return cache;
}

WString MenuPath(const WString& name) {
    return StartsWithNoCase(name, u"Menu\\") ? name : Format("Menu\\%s", name);
}

MenuItemList LoadMenuItems(const WString& name, bool useCache, const VarTree& params) {
    const WString path = MenuPath(name);
    if (!FileExists(path)) {
        return {};
    }
    if (useCache) {
        if (const auto loading = LoadingMenus().find(path); loading != LoadingMenus().end()) {
            return *loading->second;
        }
        if (const auto cached = MenuCache().find(path); cached != MenuCache().end()) {
            return cached->second;
        }
    }
    MenuLoader loader;
    loader.Path = path;
    loader.Params = params;
    if (useCache) {
        LoadingMenus()[path] = &loader.RootItems;
    }
    ParseMenuFile(loader, path);
    if (useCache) {
        LoadingMenus().erase(path);
        MenuCache()[path] = loader.RootItems;
    }
    return loader.RootItems;
}

kxGameMenuItem* LoadMenu(const WString& name, bool useCache, const VarTree& params) {
    const MenuItemList items = LoadMenuItems(name, useCache, params);
    return items.empty() ? nullptr : items.front();
}

void IncludeMenuFile(MenuLoader& loader, const WString& name) {
    const WString path = MenuPath(name);
    if (!FileExists(path)) {
        LogPrintf("Cannot find menu %s", name);
        return;
    }
    ParseMenuFile(loader, path);
}

kxGameMenuItem* CreateMenuItem(const WString& elementName) {
    return CreateByName(win32::ToUtf8(elementName).c_str());
}

void ClearMenuCache() {
    LoadingMenus().clear();
    MenuCache().clear();
}

void ParseMenuFile(MenuLoader& loader, const WString& path) {
    std::vector<WString>& chain = ParseChain();
    if (std::any_of(chain.begin(), chain.end(),
                    [&](const WString& open) { return EqualsNoCase(open, path); })) {
        LogPrintf("Menu: %s includes itself", path);
        return;
    }
    std::string bytes;
    {
        std::unique_ptr<ReadStream> stream(OpenFile(path));
        if (stream != nullptr && stream->size > 0) {
            bytes.resize(static_cast<std::size_t>(stream->size));
            const std::int32_t read = stream->Read(bytes.data(), stream->size);
            bytes.resize(static_cast<std::size_t>(std::max(read, 0)));
        }
    }
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate(nullptr));
    if (parser == nullptr) {
        return;
    }
    XML_SetUserData(parser.get(), &loader);
    XML_SetElementHandler(parser.get(), StartElement, EndElement);
    chain.push_back(path);
    const bool ok =
        bytes.size() <= static_cast<std::size_t>(INT_MAX) &&
        XML_Parse(parser.get(), bytes.data(), static_cast<int>(bytes.size()), XML_TRUE) == XML_STATUS_OK;
    chain.pop_back();
    if (!ok) {
        LogPrintf("Menu: %s contains errors", path);
    }
}

std::vector<std::unique_ptr<kxGameMenuItem>>& MenuStore() {
    static std::vector<std::unique_ptr<kxGameMenuItem>> store;
    return store;
}

std::unique_ptr<kxGameMenuItem> TakeFromMenuStore(kxGameMenuItem* item) {
    std::vector<std::unique_ptr<kxGameMenuItem>>& store = MenuStore();
    const auto found =
        std::find_if(store.begin(), store.end(), [&](const auto& held) { return held.get() == item; });
    if (found == store.end()) {
        return nullptr;
    }
    std::unique_ptr<kxGameMenuItem> taken = std::move(*found);
    store.erase(found);
    return taken;
}
