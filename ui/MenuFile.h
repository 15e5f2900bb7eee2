#pragma once
// Menu files (".kxMenu" below "Menu\"): an XML file becomes a list of root items. An element that
// names a class of the item factory table, met while no item is open, creates a root item; every
// element nested in an open item goes to that item's ParseElement. Loads are cached by path (ignoring
// case) until ClearMenuCache. The root items made from files belong to the menu store, which the
// menu system's release step frees; a container that takes a root item as its child takes it out of
// the store with TakeFromMenuStore. Main thread only.

#include "core/EngineString.h"
#include "core/NameId.h"
#include "core/VarTree.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class kxGameMenuItem;

// Makes items of one class with their constructor's defaults.
class MenuItemFactory {
public:
    virtual ~MenuItemFactory() = default;
    virtual NameId GetClassID() const = 0;
    virtual kxGameMenuItem* Create() const = 0;
};

// The factory of item class T (an engine class with ClassName()).
template <typename T>
class MenuItemFactoryOf : public MenuItemFactory {
public:
    NameId GetClassID() const override { return T::ClassName().id; }
    kxGameMenuItem* Create() const override { return new T; }
};

// Puts a factory on the list that the first menu instance enters into the factory table, in list
// order (an id already in the table keeps its first factory). Once the table is built, a factory
// goes straight in. Not owned.
void RegisterMenuItemFactory(const MenuItemFactory* factory);
// The factory table, class id to factory; empty until the first menu instance.
std::map<NameId, const MenuItemFactory*>& MenuItemFactories();
// Enters the registered factories (the first step of the first menu instance).
void BuildMenuItemFactoryTable();

// The limits of one menu load, the files it includes counted in. Past one, the rest is left out with
// a log line.
inline constexpr std::size_t MENU_NESTING_LIMIT = 256;   // elements open inside items at once
inline constexpr std::size_t MENU_ITEM_LIMIT = 10000;    // items; a file's items count at each inclusion
inline constexpr std::size_t MENU_FILE_LIMIT = 256;      // files read or included
inline constexpr std::size_t MENU_FILE_CHAIN_LIMIT = 32; // files being read at once, each inside another

// The state of one file being parsed.
class MenuLoader {
public:
    std::vector<kxGameMenuItem*> RootItems;
    // An item is on it once for its own element and once more for every element nested in it.
    std::vector<kxGameMenuItem*> OpenItems;
    WString Path;
    VarTree Params;

    // Counted against the limits: item elements met and items included, files read, and the deepest
    // nesting reached (an included file's own nesting counted from where it goes in).
    std::size_t ItemCount = 0;
    std::size_t FileCount = 0;
    std::size_t Nesting = 0;
    // The depth inside an element left out, 0 outside one.
    std::size_t Skipped = 0;
    // The limits already logged, one bit each.
    std::uint8_t Reported = 0;
};

using MenuItemList = std::vector<kxGameMenuItem*>;
using MenuPathMap = std::map<WString, MenuItemList, NoCaseLess>;

// Loads in progress: path to the loader's roots, which grow while the file is parsed.
std::map<WString, const MenuItemList*, NoCaseLess>& LoadingMenus();
// Finished loads.
MenuPathMap& MenuCache();

// "Menu\<name>" unless the name starts with "Menu\" (ignoring case).
WString MenuPath(const WString& name);
// The root items of the file; empty when no file provider has it.
MenuItemList LoadMenuItems(const WString& name, bool useCache, const VarTree& params);
// The first root item, or null.
kxGameMenuItem* LoadMenu(const WString& name, bool useCache, const VarTree& params);
// Parses another file into the loader, continuing its nesting; "Cannot find menu %s" when missing. A
// file that is already being parsed further up is skipped with "Menu: %s includes itself".
void IncludeMenuFile(MenuLoader& loader, const WString& name);
// The root items of another file for an item of the loader's (LoadMenuItems with the cache), without
// the items that are still open in any load in progress: those hold the includer, and taking them
// would make a cycle. Empty, logged, when the file would take the load past its limits.
MenuItemList IncludeMenuItems(MenuLoader& loader, const WString& name);
// A new item of the registered class of that element name (exact case), or null. The caller owns it.
kxGameMenuItem* CreateMenuItem(const WString& elementName);
void ClearMenuCache();
// Reads and parses one file into the loader; an XML error logs "Menu: %s contains errors" and keeps
// the items made before it, and the loader's nesting is as before the file. Elements past the
// nesting or item limit are left out whole; a file past the file or chain limit is not read.
void ParseMenuFile(MenuLoader& loader, const WString& path);

// The store of the root items made from files.
std::vector<std::unique_ptr<kxGameMenuItem>>& MenuStore();
// Hands the item over to the caller; null when the store does not hold it.
std::unique_ptr<kxGameMenuItem> TakeFromMenuStore(kxGameMenuItem* item);
