#pragma once
// The zip data archives as one file provider: every entry name is learnt when the provider is made,
// and entries are opened on demand as ZipEntryStreams with the archive password. Read-only after
// construction, so any thread may look names up; each stream belongs to the thread that opened it.

#include "core/EngineString.h"
#include "core/files/FileProvider.h"
#include "core/files/ReadStream.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Where an entry's record lies in its archive's central directory (minizip's file position).
struct ZipEntryPosition {
    std::uint32_t directoryOffset = 0;
    std::uint32_t fileNumber = 0;
};

struct ZipEntryRecord {
    ZipEntryPosition position;
    // The name from the archive list, without folder.
    WString archiveName;
    // False for empty files: they are recorded but count as absent. Folders are readable.
    bool readable = false;
};

// The password the entries are opened with: the console variable ArchivePassword when it is set, else
// the build's default. Never logged.
std::string GetArchivePassword();

// The provider's wildcard test, applied separately to the base name (with its dot) and the extension:
// '?' accepts any character at its index (or none), '*' ends the test with a match, other characters
// compare with ASCII letters upper-cased. A name longer than the pattern still matches; both empty
// match; an empty pattern matches only an empty name.
bool MatchWildcard(const WString& name, const WString& pattern);

class ZipArchiveProvider : public FileProvider {
public:
    // Mounts the archives of the current folder from the last name to the first; the first record of a
    // name wins, so later archives override earlier ones. A missing or damaged archive contributes
    // what could be read of it (often nothing) and logs nothing.
    explicit ZipArchiveProvider(const std::vector<WString>& archiveNames);

    bool Exists(const WString& name) override { return IsReadable(name); }
    // The name is known (ignoring case) and its entry is not an empty file.
    bool IsReadable(const WString& name) override;
    bool IsWritable(const WString&) override { return false; }
    // A new ZipEntryStream, or null when the name is unknown, empty, or the entry does not open
    // (damaged, wrong password).
    ReadStream* Open(const WString& name) override;
    void Close(ReadStream* stream) override { delete stream; }
    // Appends the readable entries directly in the pattern's folder whose base name and extension match
    // by MatchWildcard, in name order; `sorted` is ignored. True when the list is not empty.
    bool FindFiles(std::vector<WString>& list, const WString& pattern, bool withFolder, bool sorted) override;

    // Entry names use '\' and have no trailing '\'.
    std::map<WString, ZipEntryRecord, NoCaseLess> entries;

private:
    void Mount(const WString& archiveName);
};

// One entry of an archive with an archive handle of its own. `size` is the uncompressed size, or -1
// when the entry did not open (missing archive, damaged entry, wrong password, over 2 GB, stored bytes
// that run past the archive or cannot give the size the entry claims).
class ZipEntryStream : public ReadStream {
public:
    ZipEntryStream(const WString& archiveName, const WString& entryName, const ZipEntryPosition& position);
    ~ZipEntryStream() override;
    ZipEntryStream(const ZipEntryStream&) = delete;
    ZipEntryStream& operator=(const ZipEntryStream&) = delete;

    // A target before the current position restarts the entry (decompression begins again); forward
    // moves read and discard. The target is clamped to 0 .. size.
    void Seek(std::int32_t offset, int origin) override;
    // The position in the uncompressed data.
    std::int32_t Tell() override;
    // The bytes read; 0 at the end, on damaged data, and on every call after a failure.
    std::int32_t Read(void* buffer, std::int32_t size) override;

    void* zipHandle = nullptr; // minizip's unzFile

private:
    struct Decoder;

    // Opens the current entry from its start; false when it cannot be read.
    bool StartEntry();

    std::unique_ptr<Decoder> decoder;
    std::int32_t position = 0;
};
