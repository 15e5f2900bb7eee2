#pragma once
// Test support: the demo content of data/ mounted at the front of FileProviders, with the shader
// factory's folders as the engine sets them up, for as long as the object lives.

#include "core/ResourceFactory.h"
#include "core/files/FileProvider.h"
#include "core/files/FolderProvider.h"

#include <algorithm>
#include <vector>

class DemoContent {
public:
    DemoContent() : provider(new FolderProvider(WidenString(KX_DATA_DIR) + u"\\")) {
        FileProviders.insert(FileProviders.begin(), provider);
        ShaderFactory().folders = {u"Shaders",        u"Shaders\\Legacy",   u"Shaders\\Sprite",
                                   u"Shaders\\Utils", u"Shaders\\Lighting", u"Shaders\\Effects"};
    }
    ~DemoContent() {
        ShaderFactory().folders = savedFolders;
        FileProviders.erase(std::find(FileProviders.begin(), FileProviders.end(), provider));
        delete provider;
    }
    DemoContent(const DemoContent&) = delete;
    DemoContent& operator=(const DemoContent&) = delete;

private:
    FolderProvider* provider;
    std::vector<WString> savedFolders = ShaderFactory().folders;
};
