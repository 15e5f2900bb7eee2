#pragma once
// The plain-folder provider: files below a root prefix (empty: the current folder), with the
// platform's case-insensitive path mapping.

#include "core/files/FileProvider.h"

class FolderProvider : public FileProvider {
public:
    explicit FolderProvider(const WString& rootPrefix = WString());

    bool Exists(const WString& name) override { return IsReadable(name); }
    bool HasEntry(const WString& name) override;
    // False for an empty name; else the file opens for reading.
    bool IsReadable(const WString& name) override;
    // False for an empty name; else the file exists and opens for writing, or could be created in an
    // existing folder. Nothing is created or emptied.
    bool IsWritable(const WString& name) override;
    ReadStream* Open(const WString& name) override;
    void Close(ReadStream* stream) override { delete stream; }
    // Found names (files and folders, never "." or "..") are appended; with `sorted` the whole list is
    // sorted ignoring case, equal names keeping their order.
    bool FindFiles(std::vector<WString>& list, const WString& pattern, bool withFolder, bool sorted) override;

    WString root;
};
