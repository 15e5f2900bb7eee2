#pragma once
// The ordered list of places files are read from (FileProviders) and the global operations over it.
// Start-up fills the list (memory cache on the server, the plain folder, the zip archives); it is not
// locked, since it is filled before other threads start and only read afterwards.

#include "core/DynArray.h"
#include "core/EngineString.h"
#include "core/files/ReadStream.h"

#include <vector>

class FileProvider {
public:
    virtual ~FileProvider() = default;
    // True when the provider has the file; every provider answers with IsReadable.
    virtual bool Exists(const WString& name) = 0;
    virtual bool IsReadable(const WString& name) = 0;
    // True when the provider holds something under the name, also when it cannot be read (no access
    // right, a folder, an entry that does not decrypt).
    virtual bool HasEntry(const WString& name) { return Exists(name); }
    virtual bool IsWritable(const WString& name) = 0;
    // A new stream the caller owns, or null when the provider cannot open the name.
    virtual ReadStream* Open(const WString& name) = 0;
    virtual void Close(ReadStream* stream) = 0;
    // Appends the names matching the pattern (with the pattern's folder in front when `withFolder`);
    // true when something was found.
    virtual bool FindFiles(std::vector<WString>& list, const WString& pattern, bool withFolder,
                           bool sorted) = 0;
};

// The providers in lookup order. Not owned by anybody: providers live until the program ends.
extern std::vector<FileProvider*> FileProviders;

// The start-up option "OutputFiles=1": every file read is mirrored below "Output\".
extern bool OutputFiles;

bool FileExists(const WString& name);
// Some provider holds the name, readable or not (FileProvider::HasEntry).
bool FileHasEntry(const WString& name);
bool FileReadable(const WString& name);
bool FileWritable(const WString& name);
// Never null: the first provider's stream, else a NullReadStream of size -1 carrying the name.
// The caller deletes the stream.
ReadStream* OpenFile(const WString& name);
// Every provider appends to the same list; true when the list is not empty afterwards.
bool FindFiles(std::vector<WString>& list, const WString& pattern, bool withFolder, bool sorted);
// FindFiles into a fresh list, without folder, sorted.
DynArray<WString> ListFiles(const WString& pattern);
// True when the trimmed path opens as a plain file (the providers are bypassed).
bool CanOpenPlainFile(const WString& path);
