/*
 * Answers file requests from a map of byte strings, ahead of the providers already in the list,
 * from construction to destruction. Add fills the map, Open makes a stream over an entry and Close
 * deletes that stream.
 */
#pragma once
// Files answered from memory for fuzz targets: a file provider put first in the list while it lives.

#include "core/files/FileProvider.h"

#include <algorithm>
#include <map>
#include <string>

class FuzzFiles : public FileProvider {
public:
    FuzzFiles() { FileProviders.insert(FileProviders.begin(), this); }
    ~FuzzFiles() override {
        // The object must still be in the list here, since erasing the end iterator is undefined.
        FileProviders.erase(std::find(FileProviders.begin(), FileProviders.end(), this));
    }

    bool Exists(const WString& name) override { return files.count(Key(name)) > 0; }
    bool IsReadable(const WString& name) override { return Exists(name); }
    bool IsWritable(const WString&) override { return false; }
    ReadStream* Open(const WString& name) override {
        const auto found = files.find(Key(name));
        if (found == files.end()) {
            return nullptr;
        }
        return new MemoryReadStream(name, found->second.data(), std::int32_t(found->second.size()));
    }
    void Close(ReadStream* stream) override { delete stream; }
    bool FindFiles(std::vector<WString>&, const WString&, bool, bool) override { return false; }

    // A second Add under an equal key replaces the bytes.
    void Add(const WString& name, std::string bytes) { files[Key(name)] = std::move(bytes); }

private:
    // Makes lookups ignore slash direction and ASCII case: a/b.txt and A\B.TXT share one entry.
    // Other letters are left as they are.
    static WString Key(const WString& name) {
        WString key = name;
        for (char16_t& c : key) {
            c = c == u'/' ? u'\\' : (c >= u'a' && c <= u'z' ? char16_t(c - 32) : c);
        }
        return key;
    }
    std::map<WString, std::string> files;
};
