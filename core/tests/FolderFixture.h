#pragma once
// Test support: a fresh temp folder that is WritePath and the root of a folder provider at the front
// of FileProviders for the length of one test.

#include "core/VarTree.h"
#include "core/files/FileProvider.h"
#include "core/files/FolderProvider.h"
#include "core/tests/TempFolder.h"

#include <algorithm>
#include <gtest/gtest.h>

class FolderFixture : public ::testing::Test {
protected:
    void SetUp() override {
        provider = new FolderProvider(folder.Prefix());
        FileProviders.insert(FileProviders.begin(), provider);
        ConsoleVariables.Set(u"WritePath", folder.Prefix());
    }
    void TearDown() override {
        FileProviders.erase(std::find(FileProviders.begin(), FileProviders.end(), provider));
        delete provider;
        ConsoleVariables.Set(u"WritePath", u"");
    }

    TempFolder folder;
    FolderProvider* provider = nullptr;
};
