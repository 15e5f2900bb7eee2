/*
 * Drives the page console commands through real scripts: a test writes a command file into its
 * temporary folder, executes it, then checks what the commands left behind in the key controls,
 * the main menu or the captured log. Bindings, console variables and the main menu are global and
 * outlive a test, so TearDown clears what the commands changed before the base fixture takes the
 * video device away.
 */
#include "frontend/pages/PageCommands.h"

#include "core/tests/LogCapture.h"
#include "frontend/pages/options/KeyControlFunc.h"
#include "frontend/pages/tests/PagesFixture.h"
#include "ui/MenuFile.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

class PageCommandsTest : public PagesFixture {
protected:
    void TearDown() override {
        // Both key slots go back to unbound, since the controls in the table are shared and a
        // binding left here would show up in a later test.
        for (const NamedKeyControl& named : KeyControlTable()) {
            named.control->keys[0] = named.control->keys[1] = UNBOUND_KEY;
        }
        std::erase_if(ConsoleVariables.entries,
                      [](const auto& entry) { return StartsWithNoCase(entry.first, u"Keyboard_"); });
        // The menus MENUREFRESH made go while their device is alive.
        FreeMenus();
        PagesFixture::TearDown();
    }
    void Run(const std::string& script) {
        folder.Write("Script.cfg", script);
        ExecuteCommandFile(u"Script.cfg", true);
    }
};

TEST_F(PageCommandsTest, LoadOptionsBindsEveryControlFromTheSettingsFileOnce) {
    // Every control gets its own code: 2, 3, ... as decimal codes.
    ConsoleVariables.Set(u"InputDevice", u"None");
    std::string config = "VAR InputDevice Keyboard\r\n";
    std::uint32_t code = 2;
    for (const NamedKeyControl& named : KeyControlTable()) {
        // The suffix _0 addresses the first key slot, read below as keys[0]. As the codes differ,
        // a binding that lands on the wrong control shows as a mismatch.
        config += "VAR Keyboard_" + ToNarrow(named.name) + "_0 " + std::to_string(code++) + "\r\n";
    }
    folder.Write("Config.cfg", config);
    ExecuteCommandFile(u"Config.cfg", true);
    LogCapture log;
    Run("LOADOPTIONS\r\n");
    code = 2;
    for (const NamedKeyControl& named : KeyControlTable()) {
        EXPECT_EQ(named.control->keys[0], code++) << ToNarrow(named.name);
    }
    Run("LOADOPTIONS\r\n");
    EXPECT_TRUE(log.Contains("the options functions are loaded already"));
    EXPECT_TRUE(OptionsFunctionsLoaded());
}

TEST_F(PageCommandsTest, GroupCommandsRunTheirLoaderAndSucceedWithout) {
    static int loads = 0;
    // A static is reachable from the lambda without a capture, but it keeps its value if the test
    // is repeated in one process, so it starts from zero here.
    loads = 0;
    EXPECT_TRUE(SetPageLoader(u"LOADRACINGHUDFUNCTIONS", [] { ++loads; }));
    EXPECT_FALSE(SetPageLoader(u"LOADNOTHING", [] {}));
    LogCapture log;
    // Words after the command name must not stop its loader, and the two commands given no loader
    // here must pass without a failure in the log.
    Run("LOADRACINGHUDFUNCTIONS some words\r\nLOADVOXFUNCTIONS\r\nLOADPROFILEFUNCTIONS\r\n");
    EXPECT_EQ(loads, 1);
    EXPECT_FALSE(log.Contains("failed"));
    SetPageLoader(u"LOADRACINGHUDFUNCTIONS", nullptr);
}

TEST_F(PageCommandsTest, PrintMenuStackLogsTheOpenDialogsBottomFirst) {
    folder.Write("Menu/First.kxMenu", "<Menu><kxDialog/></Menu>");
    folder.Write("Menu/Second.kxMenu", "<Menu><kxDialog/></Menu>");
    folder.Write("Menu/Third.kxMenu", "<Menu><kxDialog/></Menu>");
    GameMenu menu(u"None.kxMenu", false);
    kxGameMenuItem plain;
    // The plain item comes from no menu file, so it brings out the fallback text in the middle of
    // entries that have a path.
    menu.Stack = {LoadMenu(u"First.kxMenu", true, VarTree()), &plain,
                  LoadMenu(u"Second.kxMenu", true, VarTree()), LoadMenu(u"Third.kxMenu", true, VarTree())};
    MainMenu = &menu;
    {
        LogCapture log;
        Run("PRINTMENUSTACK\r\n");
        std::string text;
        for (const WString& line : log.lines) {
            text += ToNarrow(line) + "\n";
        }
        const auto first = text.find("Menu\\First.kxMenu");
        const auto unknown = text.find("Unknown element kxGameMenuItem");
        const auto second = text.find("Menu\\Second.kxMenu");
        const auto third = text.find("Menu\\Third.kxMenu");
        // npos is the largest value of its type. Once third is known to be found, the chain of
        // less-than checks also proves that the other three were found.
        ASSERT_NE(third, std::string::npos) << text;
        EXPECT_LT(first, unknown);
        EXPECT_LT(unknown, second);
        EXPECT_LT(second, third);
    }

    // MENUREFRESH loads the files afresh into a new main menu; a file that went is skipped.
    std::filesystem::remove(std::filesystem::path(folder.path) / "Menu/Third.kxMenu");
    MessageHandler* oldSecond = menu.Stack[2];
    {
        LogCapture log;
        Run("MENUREFRESH\r\n");
        EXPECT_TRUE(log.Contains("Menu\\Third.kxMenu no longer loads"));
    }
    ASSERT_NE(MainMenu, &menu);
    EXPECT_EQ(MainMenu->Visible, 1);
    EXPECT_EQ(MainMenu->Name, u"Menu\\First.kxMenu");
    ASSERT_FALSE(MainMenu->Stack.empty());
    // With the file of the former top entry gone, Second moves to the top. It has to be a new
    // object, so its address differs while its file name stays the same.
    EXPECT_NE(MainMenu->Stack.back(), oldSecond);
    EXPECT_EQ(MenuFileOf(MainMenu->Stack.back()), u"Menu\\Second.kxMenu");
}

TEST_F(PageCommandsTest, MenuCommandsWithoutAMenuLogAndDoNothing) {
    MainMenu = nullptr;
    LogCapture log;
    Run("MENUREFRESH\r\nPRINTMENUSTACK\r\n");
    EXPECT_TRUE(log.Contains("MENUREFRESH: there is no menu"));
    EXPECT_TRUE(log.Contains("PRINTMENUSTACK: there is no menu"));
    EXPECT_EQ(MainMenu, nullptr);
}

} // namespace
