#pragma once
// Test support: the build's data folder at the front of the file providers while the object lives.

#include "core/files/FileProvider.h"
#include "core/files/FolderProvider.h"
#include "platform/win32/CodePage.h"

#include <algorithm>

class BuiltContent {
public:
    BuiltContent() : provider(new FolderProvider(WidenString(KX_DATA_DIR) + u"\\")) {
        FileProviders.insert(FileProviders.begin(), provider);
    }
    ~BuiltContent() {
        FileProviders.erase(std::find(FileProviders.begin(), FileProviders.end(), provider));
        delete provider;
    }
    BuiltContent(const BuiltContent&) = delete;
    BuiltContent& operator=(const BuiltContent&) = delete;

private:
    FolderProvider* provider;
};
