#pragma once
// The one way the program writes files: a plain file below the folder named by the console variable
// WritePath, with missing folders created.

#include "core/files/WriteStream.h"

#include <cstdio>

// The path a written file gets: '/' replaced by '\', and unless `raw`, WritePath put in front (it is a
// folder prefix that ends with '\' when set).
WString WritePathFor(const WString& path, bool raw = false);
// Creates the missing folders of a full path (WritePath included) up to its last '\'.
void CreateFoldersOf(const WString& fullPath);

class FileWriteStream : public WriteStream {
public:
    // Creates or empties the file; when that fails, creates the missing folders and tries once more.
    // Callers check IsOpen.
    explicit FileWriteStream(const WString& path, bool raw = false);
    ~FileWriteStream() override;

    std::uint32_t Tell() override;
    void Seek(std::int32_t position) override;
    void WriteU8(std::uint8_t value) override;
    void WriteU16(std::uint16_t value) override;
    void WriteU32(std::uint32_t value) override;
    void WriteF32(float value) override;
    void WritePair(std::uint32_t first, std::uint32_t second) override;
    void WriteString(const WString& text, std::int32_t count = -1) override;
    void WriteWString(const WString& text, std::int32_t count = -1) override;
    void WriteBytes(const void* data, std::uint32_t size) override;
    bool IsOpen() const override { return file != nullptr; }
    void Flush() override;

    // Closes the file; true when every write reached it. Later writes are dropped.
    bool Close();

    std::FILE* file = nullptr;
    WString path; // the full path, WritePath included
};

// A file written over its old version: the bytes go to "<name>.tmp" beside it, and Commit renames that
// over the file, so a crash or a failed write never leaves half a file and the old one stays whole.
class ReplacingFileWriteStream : public FileWriteStream {
public:
    // `raw`: the name is a full path, WritePath not put in front.
    explicit ReplacingFileWriteStream(const WString& fileName, bool raw = false);
    // Deletes the temporary file unless it was committed.
    ~ReplacingFileWriteStream() override;

    // Writes the buffered bytes out, has them reach the disk (SyncToDisk), closes the temporary file and
    // only then renames it over the target, the rename itself written through. False (logged, the
    // temporary deleted, the old file untouched) when the file could not be created, written, synced or
    // renamed.
    bool Commit();

    WString finalPath; // the target, WritePath included

protected:
    // Flushes the stream's buffer and waits until the file's bytes are on the disk; false when either
    // fails.
    virtual bool SyncToDisk();

private:
    bool committed = false;
};
