/*
 * Writes little-endian values and counted strings to a C file, and can replace an existing file
 * only once the new contents are complete. The typed writers all end in WriteBytes, which returns
 * nothing; a failed write stays in the file's error flag until Close or Commit reads it. The
 * replacing stream fills a temporary file and needs an explicit Commit, since destroying it
 * without one discards the new contents.
 */
#include "core/files/FileWriteStream.h"

#include "core/Logger.h"
#include "core/VarTree.h"
#include "platform/win32/Files.h"

#include <cstring>

WString WritePathFor(const WString& path, bool raw) {
    WString result = path;
    for (char16_t& ch : result) {
        if (ch == u'/') {
            ch = u'\\';
        }
    }
    if (!raw) {
        result = ConsoleVariables.GetString(u"WritePath", WString()) + result;
    }
    return result;
}

void CreateFoldersOf(const WString& fullPath) {
    // Each path up to and including its n-th '\'.
    for (int n = 1; n < 100; ++n) {
        int at = FindNthChar(fullPath, u'\\', n);
        if (at >= static_cast<int>(fullPath.size()) - 1) {
            break;
        }
        WString folder = fullPath.substr(0, static_cast<std::size_t>(at) + 1);
        // For "a\b\c.txt" this makes "a\" and then "a\b\", parents first because CreateDirectoryW
        // creates only the last level. The result is ignored, as the call also fails for a folder
        // that already exists.
        win32::CreateDirectoryW(folder.c_str(), nullptr);
    }
}

FileWriteStream::FileWriteStream(const WString& filePath, bool raw) : path(WritePathFor(filePath, raw)) {
    std::string narrow = ToNarrow(path);
    file = win32::fopen(narrow.c_str(), "wb");
    if (file != nullptr) {
        return;
    }
    CreateFoldersOf(path);
    file = win32::fopen(narrow.c_str(), "wb");
}

FileWriteStream::~FileWriteStream() {
    Close();
}

bool FileWriteStream::Close() {
    if (file == nullptr) {
        return false;
    }
    // The error flag must be read before fclose, which ends the life of the FILE.
    bool ok = std::ferror(file) == 0;
    // fclose can itself fail while writing out the last buffered bytes. It stands left of && so
    // that the file is closed even after an earlier error.
    ok = std::fclose(file) == 0 && ok;
    // Makes a second Close, such as the destructor's, a harmless no-op that returns false.
    file = nullptr;
    return ok;
}

std::uint32_t FileWriteStream::Tell() {
    if (file == nullptr) {
        return 0;
    }
    long position = std::ftell(file);
    return position < 0 ? 0 : static_cast<std::uint32_t>(position);
}

void FileWriteStream::Seek(std::int32_t position) {
    if (file != nullptr) {
        std::fseek(file, static_cast<long>(position), SEEK_SET);
    }
}

void FileWriteStream::WriteU8(std::uint8_t value) {
    WriteBytes(&value, 1);
}

void FileWriteStream::WriteU16(std::uint16_t value) {
    // Low byte first whatever the host's byte order: 0x1234 is stored as 34 12.
    std::uint8_t b[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
    WriteBytes(b, 2);
}

void FileWriteStream::WriteU32(std::uint32_t value) {
    std::uint8_t b[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                         static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    WriteBytes(b, 4);
}

void FileWriteStream::WriteF32(float value) {
    std::uint32_t bits;
    // Copies the bit pattern instead of converting the number, so 1.0f is stored as 00 00 80 3F.
    std::memcpy(&bits, &value, sizeof bits);
    WriteU32(bits);
}

void FileWriteStream::WritePair(std::uint32_t first, std::uint32_t /*second*/) {
    // Only the first value reaches the file.
    WriteU32(first);
}

namespace {

// The count a string write uses: -1 is the whole text, and nothing beyond the text is ever read.
std::uint32_t StringCount(const WString& text, std::int32_t count) {
    // For a text of 5 characters, counts of -1 and 9 both give 5, while 3 gives 3.
    if (count < 0 || static_cast<std::size_t>(count) > text.size()) {
        return static_cast<std::uint32_t>(text.size());
    }
    return static_cast<std::uint32_t>(count);
}

} // namespace

void FileWriteStream::WriteString(const WString& text, std::int32_t count) {
    std::uint32_t n = StringCount(text, count);
    // The count is written even for an empty text, which is therefore four zero bytes and reads
    // back as empty.
    WriteU32(n);
    if (n == 0) {
        return;
    }
    std::string bytes(n, '\0');
    for (std::uint32_t i = 0; i < n; ++i) {
        // Only the low byte is kept, so characters above U+00FF do not survive: U+0141 is stored
        // as 41.
        bytes[i] = static_cast<char>(text[i] & 0xFF);
    }
    WriteBytes(bytes.data(), n);
}

void FileWriteStream::WriteWString(const WString& text, std::int32_t count) {
    std::uint32_t n = StringCount(text, count);
    WriteU32(n);
    if (n == 0) {
        return;
    }
    std::string bytes(std::size_t(n) * 2, '\0');
    for (std::uint32_t i = 0; i < n; ++i) {
        // The stored count is in 16-bit units, while the buffer holds two bytes for each, low byte
        // first.
        bytes[2 * i] = static_cast<char>(text[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(text[i] >> 8);
    }
    WriteBytes(bytes.data(), n * 2);
}

void FileWriteStream::WriteBytes(const void* data, std::uint32_t byteCount) {
    if (file != nullptr && byteCount > 0) {
        std::fwrite(data, 1, byteCount, file);
    }
}

void FileWriteStream::Flush() {
    if (file != nullptr) {
        std::fflush(file);
    }
}

// Both names go through WritePathFor with the same `raw`, which keeps the temporary file in the
// target's folder.
ReplacingFileWriteStream::ReplacingFileWriteStream(const WString& fileName, bool raw)
    : FileWriteStream(fileName + u".tmp", raw), finalPath(WritePathFor(fileName, raw)) {}

ReplacingFileWriteStream::~ReplacingFileWriteStream() {
    if (!committed && IsOpen()) {
        // Closing comes first because Windows refuses to delete the file while this handle is
        // open.
        Close();
        win32::DeleteFileW(path.c_str());
    }
}

bool ReplacingFileWriteStream::SyncToDisk() {
    // The order matters: fflush hands the C library's buffer to the system, and only then can
    // _commit force those bytes to the disk.
    return file != nullptr && std::fflush(file) == 0 && win32::_commit(win32::_fileno(file)) == 0;
}

bool ReplacingFileWriteStream::Commit() {
    if (!IsOpen()) {
        LogPrintf("Could not save %s: %s cannot be created", finalPath, path);
        return false;
    }
    // Written, on the disk, closed, and only then renamed: a crash leaves the old file or the new one.
    const bool written = std::ferror(file) == 0;
    const bool synced = written && SyncToDisk();
    // Close is called first so that it runs even when the sync failed; both the rename and the
    // delete below need the file closed.
    bool ok = Close() && synced;
    if (!written) {
        LogPrintf("Could not save %s: writing %s failed", finalPath, path);
    } else if (!ok) {
        LogPrintf("Could not save %s: %s did not reach the disk", finalPath, path);
    } else if (!win32::MoveFileExW(path.c_str(), finalPath.c_str(),
                                   win32::MOVEFILE_REPLACE_EXISTING | win32::MOVEFILE_WRITE_THROUGH)) {
        LogPrintf("Could not save %s: renaming %s failed (error %u)", finalPath, path, win32::GetLastError());
        ok = false;
    }
    if (!ok) {
        win32::DeleteFileW(path.c_str());
    }
    committed = true; // nothing left to clean up either way
    return ok;
}
