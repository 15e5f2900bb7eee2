#pragma once
// For the seeds of fuzz targets: a fresh temp folder that is WritePath and the first file provider
// while it lives, so that the engine's own writers can make files and Read hands their bytes back.

#include "core/VarTree.h"
#include "core/files/FileProvider.h"
#include "core/files/FolderProvider.h"
#include "core/tests/TempFolder.h"

#include <algorithm>
#include <string>

class FuzzWriteFolder {
public:
    FuzzWriteFolder() : provider(new FolderProvider(folder.Prefix())) {
        FileProviders.insert(FileProviders.begin(), provider);
        ConsoleVariables.Set(u"WritePath", folder.Prefix());
    }
    ~FuzzWriteFolder() {
        FileProviders.erase(std::find(FileProviders.begin(), FileProviders.end(), provider));
        delete provider;
        ConsoleVariables.Set(u"WritePath", u"");
    }
    FuzzWriteFolder(const FuzzWriteFolder&) = delete;
    FuzzWriteFolder& operator=(const FuzzWriteFolder&) = delete;

    // The bytes of a file below the folder (a relative Linux path); empty when it is missing.
    std::string Read(const std::string& relative) const { return folder.Read(relative); }
    void Write(const std::string& relative, const std::string& bytes) const { folder.Write(relative, bytes); }

    TempFolder folder;
    FolderProvider* provider;
};
