/*
 * Loads a real shared library from the build's test folder, calls a function in it and frees it,
 * then checks the error codes left by bad names, a missing file and null handles.
 */
#include "platform/win32/Library.h"

#include "platform/win32/Files.h"

#include <gtest/gtest.h>
#include <string>

using namespace win32;

namespace {

std::u16string Widen(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

} // namespace

TEST(LibraryTest, LoadsByFullPathOnly) {
    const std::string folder = KX_TEST_LIBRARY_DIR;
    // The file is "TestLibrary.DLL"; any case finds it.
    HMODULE library = LoadLibraryW(Widen(folder + "\\testlibrary.dll").c_str());
    ASSERT_NE(library, nullptr);
    auto answer = reinterpret_cast<int (*)()>(GetProcAddress(library, "TestLibraryAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(GetProcAddress(library, "NoSuchExport"), nullptr);
    // Read straight after the failing call, before another call can replace the stored error.
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_TRUE(FreeLibrary(library));

    // Names without a folder and relative paths never reach the library search path.
    for (const char16_t* name : {u"TestLibrary.DLL", u"libc.so.6", u"sub/TestLibrary.DLL", u""}) {
        EXPECT_EQ(LoadLibraryW(name), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // A full path passes the name check, so this failure is a missing module and not an invalid
    // parameter.
    EXPECT_EQ(LoadLibraryW(Widen(folder + "/Missing.DLL").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(GetProcAddress(nullptr, "TestLibraryAnswer"), nullptr);
    EXPECT_FALSE(FreeLibrary(nullptr));
}
