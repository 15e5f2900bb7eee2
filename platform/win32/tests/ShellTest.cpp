#include "platform/win32/Shell.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>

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
    void Set(const std::string& name, const char* value) {
        const char* old = std::getenv(name.c_str());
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

std::u16string Widen(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

} // namespace

TEST(ShellTest, PersonalFolderFromTheEnvironmentUserDirsOrHome) {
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

    std::u16string folder;
    ASSERT_TRUE(GetPersonalFolder(folder));
    EXPECT_EQ(folder, Widen(home + "/Documents"));

    std::ofstream(home + "/config/user-dirs.dirs") << "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                                   << "XDG_DOCUMENTS_DIR=\"$HOME/Papers/\"\n";
    ASSERT_TRUE(GetPersonalFolder(folder));
    EXPECT_EQ(folder, Widen(home + "/Papers"));

    env.Set("XDG_DOCUMENTS_DIR", (home + "/Documents").c_str());
    ASSERT_TRUE(GetPersonalFolder(folder));
    EXPECT_EQ(folder, Widen(home + "/Documents"));

    // A folder that does not exist is not created and not reported.
    env.Set("XDG_DOCUMENTS_DIR", (home + "/Missing").c_str());
    folder = u"unchanged";
    EXPECT_FALSE(GetPersonalFolder(folder));
    EXPECT_EQ(folder, u"unchanged");
    EXPECT_FALSE(std::filesystem::exists(home + "/Missing"));

    std::filesystem::remove_all(home);
}
