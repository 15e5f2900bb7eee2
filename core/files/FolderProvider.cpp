/*
 * Serves files straight from the disk by putting the root in front of each name. No separator is
 * added, so a root that names a folder needs to end with one. Nothing is cached: each query asks
 * the file system again, so an answer can be outdated by the time Open runs.
 */
#include "core/files/FolderProvider.h"

#include "platform/win32/Files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

FolderProvider::FolderProvider(const WString& rootPrefix) : root(rootPrefix) {}

bool FolderProvider::HasEntry(const WString& name) {
    return !name.empty() &&
           win32::GetFileAttributesW((root + name).c_str()) != win32::INVALID_FILE_ATTRIBUTES;
}

bool FolderProvider::IsReadable(const WString& name) {
    if (name.empty()) {
        return false;
    }
    std::FILE* file = win32::fopen(ToNarrow(root + name).c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    std::fclose(file);
    return true;
}

bool FolderProvider::IsWritable(const WString& name) {
    if (name.empty()) {
        return false;
    }
    WString full = root + name;
    win32::DWORD attributes = win32::GetFileAttributesW(full.c_str());
    if (attributes != win32::INVALID_FILE_ATTRIBUTES) {
        // A folder has attributes too, but cannot be opened as a file to write.
        if (attributes & win32::FILE_ATTRIBUTE_DIRECTORY) {
            return false;
        }
        // "r+b" opens for writing without emptying or creating the file.
        std::FILE* file = win32::fopen(ToNarrow(full).c_str(), "r+b");
        if (file == nullptr) {
            return false;
        }
        std::fclose(file);
        return true;
    }
    // A new file: its folder must exist.
    std::size_t slash = full.find_last_of(u"\\/");
    // Without a separator the file would go into the current folder, which needs no check.
    if (slash == WString::npos) {
        return true;
    }
    WString folder = full.substr(0, slash);
    // A path such as "\a.txt" leaves nothing before its separator; it lies in the drive's root, so
    // there is no folder name to look up.
    if (folder.empty()) {
        return true;
    }
    attributes = win32::GetFileAttributesW(folder.c_str());
    return attributes != win32::INVALID_FILE_ATTRIBUTES && (attributes & win32::FILE_ATTRIBUTE_DIRECTORY);
}

ReadStream* FolderProvider::Open(const WString& name) {
    auto* stream = new FileReadStream(root + name);
    // Turns the size of -1 into null so that OpenFile goes on to the next provider. An empty file
    // has size 0 and is kept.
    if (stream->size == -1) {
        delete stream;
        return nullptr;
    }
    return stream;
}

bool FolderProvider::FindFiles(std::vector<WString>& list, const WString& pattern, bool withFolder,
                               bool sorted) {
    WString prefix;
    if (withFolder) {
        std::size_t slash = pattern.find_last_of(u'\\');
        if (slash != WString::npos) {
            // _findfirst reports bare names, so the folder has to be put back: "maps\*.txt" gives
            // the prefix "maps\".
            prefix = pattern.substr(0, slash + 1);
        }
    }
    win32::_finddata_t found{};
    std::intptr_t search = win32::_findfirst(ToNarrow(root + pattern).c_str(), &found);
    if (search == -1) {
        return false;
    }
    // _findfirst has already delivered the first entry, so it is handled before _findnext is asked
    // for another.
    do {
        if (std::strcmp(found.name, ".") != 0 && std::strcmp(found.name, "..") != 0) {
            list.push_back(prefix + WidenString(found.name));
        }
    } while (win32::_findnext(search, &found) == 0);
    win32::_findclose(search);

    if (sorted) {
        // Sorting covers names that were in the list before this call, which keeps the merged list
        // in order.
        std::stable_sort(list.begin(), list.end(), LessNoCase);
    }
    return true;
}
