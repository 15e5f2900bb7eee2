/*
 * Answers questions about files by asking the registered providers in list order. The yes/no
 * queries and OpenFile stop at the first provider that accepts, so an earlier provider hides a
 * later one's file of the same name. FindFiles instead visits them all and gathers their names in
 * one list.
 */
#include "core/files/FileProvider.h"

#include "platform/win32/Files.h"

#include <cstdio>

std::vector<FileProvider*> FileProviders;
bool OutputFiles = false;

bool FileExists(const WString& name) {
    for (FileProvider* provider : FileProviders) {
        if (provider->Exists(name)) {
            return true;
        }
    }
    return false;
}

bool FileHasEntry(const WString& name) {
    for (FileProvider* provider : FileProviders) {
        if (provider->HasEntry(name)) {
            return true;
        }
    }
    return false;
}

bool FileReadable(const WString& name) {
    for (FileProvider* provider : FileProviders) {
        if (provider->IsReadable(name)) {
            return true;
        }
    }
    return false;
}

bool FileWritable(const WString& name) {
    for (FileProvider* provider : FileProviders) {
        if (provider->IsWritable(name)) {
            return true;
        }
    }
    return false;
}

ReadStream* OpenFile(const WString& name) {
    for (FileProvider* provider : FileProviders) {
        if (ReadStream* stream = provider->Open(name)) {
            return stream;
        }
    }
    // Reads on this stream give zeros, so a caller needs no null check but must look at size to
    // notice a missing file.
    return new NullReadStream(name);
}

bool FindFiles(std::vector<WString>& list, const WString& pattern, bool withFolder, bool sorted) {
    for (FileProvider* provider : FileProviders) {
        // Nothing here removes duplicates, so a name that two providers report is listed twice.
        // Names already in the list on entry also count towards the result.
        provider->FindFiles(list, pattern, withFolder, sorted);
    }
    return !list.empty();
}

DynArray<WString> ListFiles(const WString& pattern) {
    std::vector<WString> list;
    FindFiles(list, pattern, false, true);
    DynArray<WString> result;
    if (!list.empty()) {
        result.SetCount(static_cast<std::uint32_t>(list.size()), list.data(), 1);
    }
    return result;
}

bool CanOpenPlainFile(const WString& path) {
    std::FILE* file = win32::fopen(ToNarrow(TrimString(path)).c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    std::fclose(file);
    return true;
}
