#pragma once
// A provider that serves files from memory: every file that matched a pattern when it was made is
// copied into one byte array. The dedicated server puts one in front of the others for its mission
// scripts. Read-only after construction, so any thread may read it.

#include "core/DynArray.h"
#include "core/EngineString.h"
#include "core/files/FileProvider.h"

#include <cstdint>
#include <map>
#include <vector>

class FileCacheProvider : public FileProvider {
public:
    // Lists the pattern over the providers present now (with folder, sorted) and copies each listed
    // file into memory. A file that does not open is left out.
    explicit FileCacheProvider(const WString& pattern);

    bool Exists(const WString& name) override { return IsReadable(name); }
    // False for an empty name; else the name was cached (ignoring case).
    bool IsReadable(const WString& name) override;
    bool IsWritable(const WString&) override { return false; }
    // A MemoryReadStream over the cached bytes, or null when the name was not cached.
    ReadStream* Open(const WString& name) override;
    void Close(ReadStream* stream) override { delete stream; }
    // Lists nothing: answers false.
    bool FindFiles(std::vector<WString>&, const WString&, bool, bool) override { return false; }

    struct CachedFile {
        std::int32_t offset = 0;
        std::int32_t size = 0;
    };

    // The contents of all cached files back to back; its count is the amount of cached data.
    ByteArray data;
    std::map<WString, CachedFile, NoCaseLess> files;
};
