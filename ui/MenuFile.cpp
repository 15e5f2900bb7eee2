/*
 * Reads menu files with expat and turns their elements into menu items. A load first looks among
 * the loads in progress and in the cache, and otherwise fills a MenuLoader through ParseMenuFile,
 * whose handlers create root items and pass nested elements to the item that is open. MenuStore
 * owns the root items, while cache and result lists hold plain pointers to them. Element names are
 * looked up in the factory table, which has to be built first. The chain of open files and the
 * loader's counters stop files that include each other and menus that grow too large. All of this
 * is static state without locks, so loads must not overlap on several threads.
 */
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

// Built on first use, so factories that register during static initialisation find it ready
// whatever the order of the source files.
std::vector<const MenuItemFactory*>& RegisteredFactories() {
    static std::vector<const MenuItemFactory*> factories;
    return factories;
}

// Once set, a newly registered factory must go straight into the table, since the table is not
// built a second time.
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

// The files being parsed right now, outermost first, with the loader each one fills.
struct ParseEntry {
    WString path;
    // Several entries share one loader when IncludeMenuFile reads a file into it; a load through
    // IncludeMenuItems brings a loader of its own.
    MenuLoader* loader;
};
std::vector<ParseEntry>& ParseChain() {
    static std::vector<ParseEntry> chain;
    return chain;
}

// What a finished cached load holds: its items (included ones counted at each inclusion) and its
// deepest nesting.
struct MenuSize {
    std::size_t items = 0;
    std::size_t nesting = 0;
};
std::map<WString, MenuSize, NoCaseLess>& CachedMenuSizes() {
    static std::map<WString, MenuSize, NoCaseLess> sizes;
    return sizes;
}

// Each value is a separate bit of the loader's Reported mask: 5 there means the nesting and file
// limits have been logged.
enum LimitBit : std::uint8_t {
    NESTING_LOGGED = 1,
    ITEMS_LOGGED = 2,
    FILES_LOGGED = 4,
    CHAIN_LOGGED = 8,
};

// The file being read into the loader right now (its own, or one it includes).
WString CurrentFile(const MenuLoader& loader) {
    const std::vector<ParseEntry>& chain = ParseChain();
    // Searched from the innermost file, so a message names the included file and not the one that
    // includes it. The loader's own path serves when none of its files is open.
    for (auto entry = chain.rbegin(); entry != chain.rend(); ++entry) {
        if (entry->loader == &loader) {
            return entry->path;
        }
    }
    return loader.Path;
}

// Logs a limit once per load.
void ReportLimit(MenuLoader& loader, LimitBit bit, const char* what, std::size_t limit) {
    if ((loader.Reported & bit) == 0) {
        loader.Reported |= bit;
        LogPrintf("Menu: %s %s %d; the rest is left out", CurrentFile(loader), what,
                  static_cast<std::int32_t>(limit));
    }
}

bool IsOpenInAnyLoad(const kxGameMenuItem* item) {
    // Looks at outer loads too, because a cached load started inside another can lead back to an
    // item that the outer one still has open.
    for (const ParseEntry& entry : ParseChain()) {
        const std::vector<kxGameMenuItem*>& open = entry.loader->OpenItems;
        if (std::find(open.begin(), open.end(), item) != open.end()) {
            return true;
        }
    }
    return false;
}

MenuItemList LoadItems(const WString& name, bool useCache, const VarTree& params, MenuSize* size);

void EnterFactory(const MenuItemFactory* factory) {
    // emplace leaves an existing entry alone, so the first factory entered for a class id wins and
    // a widget class cannot be replaced by a registered factory.
    MenuItemFactories().emplace(factory->GetClassID(), factory);
}

const MenuItemFactory* FactoryOf(const char* name) {
    const auto found = MenuItemFactories().find(HashName(name));
    return found != MenuItemFactories().end() ? found->second : nullptr;
}

kxGameMenuItem* CreateByName(const char* name) {
    const MenuItemFactory* factory = FactoryOf(name);
    return factory != nullptr ? factory->Create() : nullptr;
}

WString FromUtf8(const char* text) {
    return text != nullptr ? win32::FromUtf8(text) : WString();
}

void StartElement(void* userData, const XML_Char* name, const XML_Char** attributes) {
    auto& loader = *static_cast<MenuLoader*>(userData);
    // Skipped is the depth inside a refused element. The refused element sets it to 1, a child
    // raises it to 2, and the two end tags bring it back to 0, where parsing resumes.
    if (loader.Skipped != 0) {
        ++loader.Skipped;
        return;
    }
    const MenuItemFactory* factory = FactoryOf(name);
    if (loader.OpenItems.size() >= MENU_NESTING_LIMIT) {
        ReportLimit(loader, NESTING_LOGGED, "nests elements deeper than", MENU_NESTING_LIMIT);
        loader.Skipped = 1;
        return;
    }
    // Counting goes by name: a nested element named after a class uses up one item before the open
    // item has parsed it.
    if (factory != nullptr) {
        if (loader.ItemCount >= MENU_ITEM_LIMIT) {
            ReportLimit(loader, ITEMS_LOGGED, "makes more items than", MENU_ITEM_LIMIT);
            loader.Skipped = 1;
            return;
        }
        ++loader.ItemCount;
    }
    // The depth includes this element, so a root element gives 1.
    loader.Nesting = std::max(loader.Nesting, loader.OpenItems.size() + 1);
    if (!loader.OpenItems.empty()) {
        kxGameMenuItem* item = loader.OpenItems.back();
        // Every open element has one entry, and at first it repeats the parent. EndElement later
        // takes an entry that differs from the one below as a sign that the element has an item of
        // its own.
        loader.OpenItems.push_back(item);
        MenuAttributes list;
        // Expat passes names and values in turn and ends the array with a null name, hence the
        // step of 2.
        for (const XML_Char** attribute = attributes; attribute != nullptr && attribute[0] != nullptr;
             attribute += 2) {
            list.push_back({FromUtf8(attribute[0]), FromUtf8(attribute[1])});
        }
        item->ParseElement(loader, FromUtf8(name), list);
        return;
    }
    // A root element without a factory makes nothing and opens nothing, so an element inside it is
    // handled as a root in its turn.
    if (kxGameMenuItem* item = factory != nullptr ? factory->Create() : nullptr) {
        MenuStore().emplace_back(item);
        loader.RootItems.push_back(item);
        loader.OpenItems.push_back(item);
    }
}

void EndElement(void* userData, const XML_Char* name) {
    auto& loader = *static_cast<MenuLoader*>(userData);
    if (loader.Skipped != 0) {
        --loader.Skipped;
        return;
    }
    std::vector<kxGameMenuItem*>& open = loader.OpenItems;
    if (open.empty()) {
        return;
    }
    kxGameMenuItem* top = open.back();
    // Init runs once the item's own element ends, not at the end of each element inside it. With
    // panel, panel on the stack a property element is closing and Init is not called; with panel,
    // button the button is finished and gets it.
    if (open.size() == 1 || open[open.size() - 2] != top) {
        top->Init();
    }
    top->ParseEndElement(loader, FromUtf8(name));
    open.pop_back();
}

// XML_Parser is already a pointer type, so the unique_ptr below is declared on XML_ParserStruct
// and needs this to free it.
struct ParserDeleter {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

} // namespace

void RegisterMenuItemFactory(const MenuItemFactory* factory) {
    if (factory == nullptr) {
        return;
    }
    // The pointer is kept, not a copy, so the factory must live as long as the table.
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

// The values point at RootItems of loaders on the stack of LoadItems, so an entry may exist only
// while that load is running.
std::map<WString, const MenuItemList*, NoCaseLess>& LoadingMenus() {
    static std::map<WString, const MenuItemList*, NoCaseLess> loading;
    return loading;
}

MenuPathMap& MenuCache() {
    static MenuPathMap cache;
    return cache;
}

WString MenuPath(const WString& name) {
    // "Race.kxMenu" becomes "Menu\Race.kxMenu", while a name that has the folder in any case is
    // returned unchanged. Applying it twice is therefore harmless, and both spellings lead to one
    // cache entry.
    return StartsWithNoCase(name, u"Menu\\") ? name : Format("Menu\\%s", name);
}

MenuItemList LoadMenuItems(const WString& name, bool useCache, const VarTree& params) {
    return LoadItems(name, useCache, params, nullptr);
}

namespace {

MenuItemList LoadItems(const WString& name, bool useCache, const VarTree& params, MenuSize* size) {
    const WString path = MenuPath(name);
    if (!FileExists(path)) {
        return {};
    }
    if (const std::vector<ParseEntry>& chain = ParseChain(); chain.size() >= MENU_FILE_CHAIN_LIMIT) {
        // Refused before the cache, which would keep the file empty.
        ReportLimit(*chain.back().loader, CHAIN_LOGGED, "is read inside more files than",
                    MENU_FILE_CHAIN_LIMIT);
        return {};
    }
    if (useCache) {
        // A file that leads back to itself gets the roots made so far instead of being parsed
        // again without end. Some may still be open, which IncludeMenuItems sorts out.
        if (const auto loading = LoadingMenus().find(path); loading != LoadingMenus().end()) {
            if (size != nullptr) {
                // What the load has so far: more than its closed roots hold.
                for (const ParseEntry& entry : ParseChain()) {
                    if (&entry.loader->RootItems == loading->second) {
                        *size = {entry.loader->ItemCount, entry.loader->Nesting};
                    }
                }
            }
            return *loading->second;
        }
        if (const auto cached = MenuCache().find(path); cached != MenuCache().end()) {
            if (size != nullptr) {
                // A cached menu without a recorded size counts as its root items, one level deep.
                const auto known = CachedMenuSizes().find(path);
                *size = known != CachedMenuSizes().end() ? known->second : MenuSize{cached->second.size(), 1};
            }
            return cached->second;
        }
    }
    MenuLoader loader;
    loader.Path = path;
    loader.Params = params;
    if (useCache) {
        // Entered before parsing, because includes met during the parse look here. The pointer
        // leads to a local variable and has to be erased before this function returns.
        LoadingMenus()[path] = &loader.RootItems;
    }
    ParseMenuFile(loader, path);
    if (useCache) {
        LoadingMenus().erase(path);
        // The key is the path alone, so params matter only for the load that fills the entry. A
        // file that broke off is cached with the items it had made.
        MenuCache()[path] = loader.RootItems;
        CachedMenuSizes()[path] = {loader.ItemCount, loader.Nesting};
    }
    if (size != nullptr) {
        *size = {loader.ItemCount, loader.Nesting};
    }
    return loader.RootItems;
}

} // namespace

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
    // Parses into the same loader, so the included elements go to the item open at the include, or
    // become roots when none is open.
    ParseMenuFile(loader, path);
}

MenuItemList IncludeMenuItems(MenuLoader& loader, const WString& name) {
    if (loader.FileCount >= MENU_FILE_LIMIT) {
        ReportLimit(loader, FILES_LOGGED, "reads more files than", MENU_FILE_LIMIT);
        return {};
    }
    ++loader.FileCount;
    MenuSize size;
    MenuItemList items = LoadItems(name, true, VarTree(), &size);
    // An item still open is an ancestor of the place being filled. Adding it there would make it
    // contain itself, so only finished items are kept.
    if (std::erase_if(items, IsOpenInAnyLoad) != 0) {
        LogPrintf("Menu: %s leads back to %s, which is still being read; its open items are left out",
                  CurrentFile(loader), MenuPath(name));
    }
    if (items.empty()) {
        return items;
    }
    // With two elements open here and an included menu three levels deep, the total is 5.
    const std::size_t nesting = loader.OpenItems.size() + size.nesting;
    if (nesting > MENU_NESTING_LIMIT) {
        ReportLimit(loader, NESTING_LOGGED, "nests elements deeper than", MENU_NESTING_LIMIT);
        return {};
    }
    // The room left is compared instead of the sum, which avoids overflow. The subtraction cannot
    // wrap, as each increase of ItemCount in this code stops at the limit. A menu that does not
    // fit is refused whole.
    if (size.items > MENU_ITEM_LIMIT - loader.ItemCount) {
        ReportLimit(loader, ITEMS_LOGGED, "makes more items than", MENU_ITEM_LIMIT);
        return {};
    }
    loader.ItemCount += size.items;
    loader.Nesting = std::max(loader.Nesting, nesting);
    return items;
}

kxGameMenuItem* CreateMenuItem(const WString& elementName) {
    // Gives null for an unknown name. The new item is not entered in MenuStore, so the caller has
    // to give it an owner.
    return CreateByName(win32::ToUtf8(elementName).c_str());
}

void ClearMenuCache() {
    // Only the lookup tables are emptied. The items stay in MenuStore, so pointers handed out
    // earlier remain valid.
    LoadingMenus().clear();
    MenuCache().clear();
    CachedMenuSizes().clear();
}

void ParseMenuFile(MenuLoader& loader, const WString& path) {
    std::vector<ParseEntry>& chain = ParseChain();
    // Compares with every open file, not just the nearest one: when A includes B and B includes A,
    // the second A is refused.
    if (std::any_of(chain.begin(), chain.end(),
                    [&](const ParseEntry& open) { return EqualsNoCase(open.path, path); })) {
        LogPrintf("Menu: %s includes itself", path);
        return;
    }
    if (chain.size() >= MENU_FILE_CHAIN_LIMIT) {
        ReportLimit(loader, CHAIN_LOGGED, "is read inside more files than", MENU_FILE_CHAIN_LIMIT);
        return;
    }
    if (loader.FileCount >= MENU_FILE_LIMIT) {
        ReportLimit(loader, FILES_LOGGED, "reads more files than", MENU_FILE_LIMIT);
        return;
    }
    ++loader.FileCount;
    std::string bytes;
    {
        std::unique_ptr<ReadStream> stream(OpenFile(path));
        if (stream != nullptr && stream->size > 0) {
            bytes.resize(static_cast<std::size_t>(stream->size));
            const std::int32_t read = stream->Read(bytes.data(), stream->size);
            // Cuts the buffer to what was really read; a short read leaves no trailing zeros for
            // the parser, and a negative result counts as nothing. The stream closes with this
            // block, so nested includes do not keep their outer files open.
            bytes.resize(static_cast<std::size_t>(std::max(read, 0)));
        }
    }
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate(nullptr));
    if (parser == nullptr) {
        return;
    }
    XML_SetUserData(parser.get(), &loader);
    XML_SetElementHandler(parser.get(), StartElement, EndElement);
    // An included file that stops inside its elements hands the includer's nesting back as it was.
    const std::size_t openBefore = loader.OpenItems.size();
    const std::size_t skippedBefore = loader.Skipped;
    // An included file counts its own refused elements from 0. The includer's count is put back
    // afterwards, so a file that breaks off inside a refused element does not make its includer
    // skip on.
    loader.Skipped = 0;
    // The entry must be there while XML_Parse runs, because the handlers can start further
    // includes that check the chain.
    chain.push_back({path, &loader});
    // XML_Parse takes its length as an int, so a larger file is refused before the cast. The text
    // is passed as one final piece; an empty or unreadable file therefore fails too, as a document
    // needs a root element.
    const bool ok =
        bytes.size() <= static_cast<std::size_t>(INT_MAX) &&
        XML_Parse(parser.get(), bytes.data(), static_cast<int>(bytes.size()), XML_TRUE) == XML_STATUS_OK;
    chain.pop_back();
    loader.OpenItems.resize(std::min(loader.OpenItems.size(), openBefore));
    loader.Skipped = skippedBefore;
    // An error ends the parse but takes nothing back: items made before it stay in the loader.
    if (!ok) {
        LogPrintf("Menu: %s contains errors", path);
    }
}

std::vector<std::unique_ptr<kxGameMenuItem>>& MenuStore() {
    static std::vector<std::unique_ptr<kxGameMenuItem>> store;
    return store;
}

// Finds the item by address and hands over ownership, leaving the caller to free it. Null comes
// back for an item the store does not hold, such as one already taken.
std::unique_ptr<kxGameMenuItem> TakeFromMenuStore(kxGameMenuItem* item) {
    std::vector<std::unique_ptr<kxGameMenuItem>>& store = MenuStore();
    const auto found =
        std::find_if(store.begin(), store.end(), [&](const auto& held) { return held.get() == item; });
    if (found == store.end()) {
        return nullptr;
    }
    // Moved out before the erase, which would otherwise destroy the item with its slot.
    std::unique_ptr<kxGameMenuItem> taken = std::move(*found);
    store.erase(found);
    return taken;
}
