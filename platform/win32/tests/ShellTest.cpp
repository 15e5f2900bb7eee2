/*
 * Checks the personal folder lookup, the registry's browser command, program launching and the
 * account name against the real file system, environment and user database. Tests that depend on
 * folders build a temporary one and point variables such as HOME or PATH at it before they call
 * the code under test. Those variables belong to the whole process, so the changes go through a
 * guard object that records the old values. Within a test the steps build on each other: files and
 * variables set earlier stay in force for the later checks.
 */
#include "platform/win32/Shell.h"

#include "platform/win32/Files.h"
#include "platform/win32/Registry.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <pwd.h>
#include <string>
#include <unistd.h>

using namespace win32;

namespace {

// Sets environment variables for one test and puts the old values back.
class EnvironmentGuard {
public:
    ~EnvironmentGuard() {
        for (auto& [name, value] : saved) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }
    // A null value removes the variable instead of setting it.
    void Set(const std::string& name, const char* value) {
        const char* old = std::getenv(name.c_str());
        // The old value is copied before setenv runs, since that call may overwrite the storage
        // getenv points into. An empty optional means the variable was not set, which differs from
        // one set to an empty string.
        saved.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        if (value != nullptr) {
            setenv(name.c_str(), value, 1);
        } else {
            unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

std::u16string ShellTestWiden(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

} // namespace

TEST(ShellTest, PersonalFolderFromTheEnvironmentUserDirsOrHome) {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char pattern[] = "/tmp/kxShellXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string home = pattern;
    std::filesystem::create_directories(home + "/Documents");
    std::filesystem::create_directories(home + "/Papers");
    std::filesystem::create_directories(home + "/config");
    EnvironmentGuard env;
    env.Set("HOME", home.c_str());
    env.Set("XDG_CONFIG_HOME", (home + "/config").c_str());
    env.Set("XDG_DOCUMENTS_DIR", nullptr);

    // With neither the variable nor a user-dirs file, the answer is Documents under HOME.
    std::u16string folder;
    ASSERT_TRUE(GetPersonalFolder(folder));
    EXPECT_EQ(folder, ShellTestWiden(home + "/Documents"));

    // The lookup has to pass over the comment and the desktop entry, expand $HOME and drop the
    // trailing slash. The temporary stream closes at the end of the statement, so the file is
    // complete before it is read.
    std::ofstream(home + "/config/user-dirs.dirs") << "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                                   << "XDG_DOCUMENTS_DIR=\"$HOME/Papers/\"\n";
    ASSERT_TRUE(GetPersonalFolder(folder));
    EXPECT_EQ(folder, ShellTestWiden(home + "/Papers"));

    // The variable wins over the file, which still names Papers.
    env.Set("XDG_DOCUMENTS_DIR", (home + "/Documents").c_str());
    ASSERT_TRUE(GetPersonalFolder(folder));
    EXPECT_EQ(folder, ShellTestWiden(home + "/Documents"));

    // A folder that does not exist is not created and not reported.
    env.Set("XDG_DOCUMENTS_DIR", (home + "/Missing").c_str());
    // A marker value shows that a failed lookup leaves the output alone.
    folder = u"unchanged";
    EXPECT_FALSE(GetPersonalFolder(folder));
    EXPECT_EQ(folder, u"unchanged");
    EXPECT_FALSE(std::filesystem::exists(home + "/Missing"));

    std::filesystem::remove_all(home);
}

namespace {

// The default value of the browser command key, or nothing when the key or value is missing.
std::optional<std::u16string> BrowserCommand() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, u"HTTP\\Shell\\Open\\Command", 0, KEY_READ, &key) != 0) {
        return std::nullopt;
    }
    DWORD size = 0;
    DWORD type = 0;
    std::optional<std::u16string> value;
    // A null data pointer asks for the size alone. It is in bytes and includes the terminating
    // zero, so a string takes at least 2.
    if (RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size) == 0 && size >= 2) {
        std::u16string text(size / 2, u'\0');
        // Two bytes hold one character, too few for the command. The count has its own variable
        // because the call takes it by pointer and may change it, and the full read below still
        // needs size.
        DWORD small = 2;
        EXPECT_EQ(RegQueryValueExW(key, u"", nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &small),
                  ERROR_MORE_DATA);
        EXPECT_EQ(RegQueryValueExW(key, u"", nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size), 0);
        EXPECT_EQ(type, REG_SZ);
        text.pop_back(); // the terminating zero
        value = text;
    }
    EXPECT_EQ(RegCloseKey(key), 0);
    return value;
}

} // namespace

TEST(ShellTest, TheBrowserCommandIsTheUrlOpenerOnPathOrAbsent) {
    char pattern[] = "/tmp/kxOpenerXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    EnvironmentGuard env;
    // The system folders drop out of PATH, so an opener installed on the machine cannot be found.
    // The relative entry stands first, yet the command expected below comes from the absolute one.
    env.Set("PATH", ("relative:" + folder).c_str());
    EXPECT_EQ(BrowserCommand(), std::nullopt);

    const std::string opener = folder + "/xdg-open";
    std::ofstream(opener) << "#!/bin/sh\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    // Both the program path and the %1 placeholder are quoted, as in "/tmp/kxOpenerAb/xdg-open"
    // "%1".
    EXPECT_EQ(BrowserCommand(), ShellTestWiden("\"" + opener + "\" \"%1\""));

    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"ftp\\shell\\open\\command", 0, KEY_READ, &key),
              static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(key, nullptr);
    std::filesystem::remove_all(folder);
}

TEST(ShellTest, OpeningRefusesOtherOperationsAndMissingPrograms) {
    // ShellExecuteW returns its status code in a handle type. The cast goes through intptr_t
    // because a 64-bit pointer cannot be cast straight to int.
    const auto code = [](HINSTANCE result) {
        return static_cast<int>(reinterpret_cast<std::intptr_t>(result));
    };
    EXPECT_EQ(code(ShellExecuteW(nullptr, u"print", u"/bin/true", nullptr, nullptr, SW_SHOWNORMAL)),
              SE_ERR_NOASSOC);
    // The operation is accepted here, and the empty program name is what gets refused.
    EXPECT_EQ(code(ShellExecuteW(nullptr, u"open", u"", u"https://a.example/", nullptr, SW_SHOWNORMAL)),
              SE_ERR_NOASSOC);
    EXPECT_EQ(code(ShellExecuteW(nullptr, u"open", u"\"/no/such/browser\"", u"https://a.example/", nullptr,
                                 SW_SHOWNORMAL)),
              SE_ERR_FNF);
}

TEST(ShellTest, UserNameIsTheEffectiveAccountsWithWindowsSizes) {
    struct passwd* account = getpwuid(geteuid());
    ASSERT_NE(account, nullptr);
    const std::u16string expected = ShellTestWiden(account->pw_name);
    // Asking with no room reports the size needed: an account named root has 4 letters and gives
    // 5.
    DWORD size = 0;
    EXPECT_FALSE(GetUserNameW(nullptr, &size));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, expected.size() + 1) << "the terminator counted";
    // One character short, with room for the name but not for its terminator. The x filling would
    // reveal a partial write.
    std::u16string small(expected.size(), u'x');
    size = static_cast<DWORD>(small.size());
    EXPECT_FALSE(GetUserNameW(small.data(), &size));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(small, std::u16string(expected.size(), u'x')) << "nothing written";
    WCHAR buffer[1024];
    size = 1024;
    ASSERT_TRUE(GetUserNameW(buffer, &size));
    EXPECT_EQ(size, expected.size() + 1);
    EXPECT_EQ(std::u16string(buffer), expected);
    EXPECT_FALSE(GetUserNameW(buffer, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}
