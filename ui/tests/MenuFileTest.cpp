// Menu files: what a file yields, the caches, includes and bad files.

#include "ui/MenuFile.h"

#include "core/tests/LogCapture.h"
#include "ui/GameMenuItem.h"
#include "ui/tests/MenuFixture.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

using MenuFile = MenuFixture;

// An item that includes the file its "Include" element names.
inline const RegistryName IncludingItemName("IncludingItem");
class IncludingItem : public EngineObject<IncludingItem, kxGameMenuItem, IncludingItemName> {
public:
    // The first attribute's value is taken whatever its name, so Name="Inner.kxMenu" works only
    // because it comes first. Passing the same loader on lets the included elements continue the
    // nesting at this point. Everything else goes to the base class, which is why Ref still sets
    // IntName on this item.
    bool ParseElement(MenuLoader& loader, const WString& element, const MenuAttributes& attributes) override {
        if (EqualsNoCase(element, u"Include") && !attributes.empty()) {
            IncludeMenuFile(loader, attributes[0].value);
            return true;
        }
        return kxGameMenuItem::ParseElement(loader, element, attributes);
    }
};

// Gives null for a null item or one of another class; the IsA check has to come before the
// static_cast, which verifies nothing itself.
TestItem* AsTestItem(kxGameMenuItem* item) {
    return item != nullptr && item->IsA(TestItemName.id) ? static_cast<TestItem*>(item) : nullptr;
}

// Three elements look like items but two count: "testitem" differs in case from the factory name,
// so it is a plain wrapper and its Ref reaches no item. Group is a wrapper too, yet the button
// inside it is still found.
TEST_F(MenuFile, AWrapperYieldsItsItemsInOrderAndOnlyNestedElementsReachThem) {
    WriteMenu("Two.kxMenu",
              "<Menu>"
              "<TestItem Ref=\"ignored\"><Ref IntName=\"first\"/><Activate Func=\"F\"/></TestItem>"
              "<testitem><Ref IntName=\"lower\"/></testitem>"
              "<Group><TestButton><Ref IntName=\"second\"/><Pos x=\"4\"/></TestButton></Group>"
              "</Menu>");
    // Registered before the load, because Init is sent while the file is being read.
    RecordingFunc& f = Function(u"F");
    const MenuItemList items = LoadMenuItems(u"Two.kxMenu", true, VarTree());
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->IntName, u"first");
    EXPECT_TRUE(items[0]->IsA(TestItemName.id));
    EXPECT_EQ(items[1]->IntName, u"second");
    EXPECT_FLOAT_EQ(static_cast<TestButton*>(items[1])->Pos.x, 4.0f);
    EXPECT_EQ(LoadMenu(u"Two.kxMenu", true, VarTree()), items[0]);
    // Init ran once, when the item's own element closed.
    EXPECT_EQ(f.Of(kxMenuItemInitName).size(), 1u);
    // The LoadMenu call above was answered from the cache, so it added no third item.
    EXPECT_EQ(MenuStore().size(), 2u);
}

TEST_F(MenuFile, CachedLoadsShareItemsByPathIgnoringCaseUntilTheCacheIsCleared) {
    WriteMenu("Main.kxMenu", "<TestItem/>");
    const MenuItemList first = LoadMenuItems(u"Main.kxMenu", true, VarTree());
    ASSERT_EQ(first.size(), 1u);
    // The folder prefix is optional and case does not matter; equal lists mean the very same item
    // pointers.
    for (const char16_t* name : {u"Menu\\Main.kxMenu", u"MAIN.KXMENU", u"menu\\main.kxmenu"}) {
        EXPECT_EQ(LoadMenuItems(name, true, VarTree()), first) << ToNarrow(name);
    }
    // Passing false makes new items even though the path is already cached.
    const MenuItemList uncached = LoadMenuItems(u"Main.kxMenu", false, VarTree());
    ASSERT_EQ(uncached.size(), 1u);
    EXPECT_NE(uncached[0], first[0]);
    ClearMenuCache();
    const MenuItemList fresh = LoadMenuItems(u"Main.kxMenu", true, VarTree());
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_NE(fresh[0], first[0]);
    EXPECT_TRUE(LoadMenuItems(u"Missing.kxMenu", true, VarTree()).empty());
    EXPECT_EQ(LoadMenu(u"Missing.kxMenu", true, VarTree()), nullptr);
}

// The second TestItem was opened before the malformed Ref, so it counts as well: two items, of
// which only the first has a name.
TEST_F(MenuFile, AnXmlErrorIsLoggedAndKeepsTheItemsMadeBeforeIt) {
    WriteMenu("Broken.kxMenu", "<Menu><TestItem><Ref IntName=\"kept\"/></TestItem><TestItem><Ref </Menu>");
    WriteMenu("Empty.kxMenu", "");
    LogCapture log;
    const MenuItemList items = LoadMenuItems(u"Broken.kxMenu", true, VarTree());
    EXPECT_TRUE(log.Contains("Menu: Menu\\Broken.kxMenu contains errors"));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->IntName, u"kept");
    EXPECT_EQ(LoadMenuItems(u"Broken.kxMenu", true, VarTree()), items); // the partial result is cached
    EXPECT_TRUE(LoadMenuItems(u"Empty.kxMenu", true, VarTree()).empty());
    EXPECT_TRUE(log.Contains("Menu: Menu\\Empty.kxMenu contains errors"));
}

// Outer includes Inner, whose Ref names the item opened in Outer. Inner includes Loop, which asks
// for Inner again in other case while it is still being read, so that include is skipped. The
// missing "Gone" is only logged and the load goes on.
TEST_F(MenuFile, IncludesContinueTheNestingAndACycleIsSkipped) {
    static MenuItemFactoryOf<IncludingItem> factory;
    RegisterMenuItemFactory(&factory);
    WriteMenu("Outer.kxMenu", "<IncludingItem><Include Name=\"Inner.kxMenu\"/><Include Name=\"Gone\"/>"
                              "</IncludingItem>");
    WriteMenu("Inner.kxMenu",
              "<Wrapper><Ref IntName=\"inner\"/><Include Name=\"Menu\\Loop.kxMenu\"/></Wrapper>");
    WriteMenu("Loop.kxMenu", "<Include Name=\"inner.KXMENU\"/>");
    LogCapture log;
    const MenuItemList items = LoadMenuItems(u"Outer.kxMenu", true, VarTree());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->IntName, u"inner");
    EXPECT_TRUE(log.Contains("Cannot find menu Gone"));
    EXPECT_TRUE(log.Contains("Menu: Menu\\inner.KXMENU includes itself"));
}

TEST_F(MenuFile, DeepAndLargeFilesLoadWithoutTrouble) {
    std::string deep = "<TestItem>";
    for (int i = 0; i < 20000; ++i) {
        deep += "<a>";
    }
    for (int i = 0; i < 20000; ++i) {
        deep += "</a>";
    }
    // This Ref follows 20000 closed levels and must still reach the item, so it shows that the
    // nesting unwinds correctly.
    deep += "<Ref IntName=\"deep\"/></TestItem>";
    std::string wide = "<Menu>";
    for (int i = 0; i < 5000; ++i) {
        wide += "<TestItem><Enabled Total=\"1\"/></TestItem>";
    }
    wide += "</Menu>";
    WriteMenu("Deep.kxMenu", deep);
    WriteMenu("Wide.kxMenu", wide);
    const MenuItemList items = LoadMenuItems(u"Deep.kxMenu", false, VarTree());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->IntName, u"deep");
    EXPECT_EQ(LoadMenuItems(u"Wide.kxMenu", false, VarTree()).size(), 5000u);
}

TEST_F(MenuFile, NamesAndValuesAreReadAsUtf8) {
    // The bytes C3 A9 decode to U+00E9 and E2 82 AC to U+20AC.
    WriteMenu("Text.kxMenu", "<TestItem><Ref IntName=\"caf\xC3\xA9 \xE2\x82\xAC\"/></TestItem>");
    kxGameMenuItem* item = LoadMenu(u"Text.kxMenu", true, VarTree());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->IntName, u"caf\u00E9 \u20AC");
    EXPECT_NE(AsTestItem(item), nullptr);
    EXPECT_NE(TakeFromMenuStore(item), nullptr);
    // The first take removed the item from the store, so a second finds nothing.
    EXPECT_EQ(TakeFromMenuStore(item), nullptr);
    const std::unique_ptr<kxGameMenuItem> made(CreateMenuItem(u"TestItem"));
    EXPECT_NE(AsTestItem(made.get()), nullptr);
    // Class names match by exact case, unlike menu paths.
    EXPECT_EQ(CreateMenuItem(u"testitem"), nullptr);
}

// Before the first menu instance the factory table is empty: every element is a wrapper.
class MenuFileBeforeFirstInstance : public FolderFixture {};

TEST_F(MenuFileBeforeFirstInstance, YieldsNoItems) {
    // The hooks' state lasts for the whole process, and MenuFixture's SetUp runs them, so this
    // test only does its work when no such test came first. That is also why its fixture derives
    // from FolderFixture directly.
    if (MenuFirstUseHooksRan()) {
        GTEST_SKIP() << "a menu instance was made earlier in this process";
    }
    static MenuItemFactoryOf<TestItem> factory;
    // Registering alone is not enough: the element stays a wrapper until the hooks have run.
    RegisterMenuItemFactory(&factory);
    folder.Write("Menu/Early.kxMenu", "<TestItem/>");
    EXPECT_TRUE(LoadMenuItems(u"Early.kxMenu", false, VarTree()).empty());
    RunMenuFirstUseHooks();
    // Loaded uncached both times, so the earlier empty result cannot be returned here.
    EXPECT_EQ(LoadMenuItems(u"Early.kxMenu", false, VarTree()).size(), 1u);
    // This fixture has no TearDown that frees the menus, so the test does it.
    FreeMenus();
}

} // namespace
