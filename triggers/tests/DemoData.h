#pragma once
// Test support: the build's data folder, which the content builder writes, as a file provider.

#include "core/EngineString.h"
#include "core/files/FileProvider.h"
#include "core/files/FolderProvider.h"

#include <algorithm>

// The build's data folder at the front of FileProviders while the object lives.
class DemoData {
public:
    DemoData() : provider(new FolderProvider(WidenString(KX_DATA_DIR) + u"\\")) {
        FileProviders.insert(FileProviders.begin(), provider);
    }
    ~DemoData() {
        FileProviders.erase(std::find(FileProviders.begin(), FileProviders.end(), provider));
        delete provider;
    }
    DemoData(const DemoData&) = delete;
    DemoData& operator=(const DemoData&) = delete;

private:
    FolderProvider* provider;
};
