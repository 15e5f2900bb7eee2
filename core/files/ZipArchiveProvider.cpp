/*
 * Turns zip archives into a name index and opens read streams from it. Mounting walks each
 * archive's directory once and keeps a position, the archive name and a readable flag under each
 * entry name, without unpacking data. Opening a name gives that record to a ZipEntryStream, which
 * opens the archive with its own handle, selects the entry and lets StartEntry check sizes and
 * password. Reads pass the stored bytes through decryption first and inflation second. Both stages
 * carry state from byte to byte, so data comes out only in order and a backward seek starts the
 * entry again.
 */
#include "core/files/ZipArchiveProvider.h"

#include "core/Format.h"
#include "core/VarTree.h"
#include "platform/win32/Files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <unzip.h>
#include <vector>
#include <zlib.h>

#ifndef KX_ARCHIVE_PASSWORD
#error "KX_ARCHIVE_PASSWORD must be defined by the build"
#endif

namespace {

constexpr std::size_t NAME_BUFFER_BYTES = 1024;
constexpr std::size_t INPUT_CHUNK_BYTES = 16 * 1024;
constexpr std::int32_t SKIP_CHUNK_BYTES = 16 * 1024;
// The header lies before the entry's data and is counted in its compressed size.
constexpr std::size_t ENCRYPTION_HEADER_BYTES = 12;
constexpr unsigned long FLAG_ENCRYPTED = 0x1;
constexpr unsigned long FLAG_DATA_DESCRIPTOR = 0x8;
constexpr unsigned long ATTRIBUTE_DIRECTORY = 0x10;
// Deflate gives at most 258 bytes for two bits of its stream.
constexpr std::uint64_t DEFLATE_MAX_RATIO = 1032;

// The current folder, however long it is.
WString CurrentFolder() {
    // A folder that does not fit makes the call return the size it needs, so the buffer grows and
    // the call is repeated. The folder may change between two calls, hence the loop; after four
    // attempts the result is empty, as on an error.
    std::vector<win32::WCHAR> buffer(260);
    for (int attempt = 0; attempt < 4; ++attempt) {
        const win32::DWORD length =
            win32::GetCurrentDirectoryW(static_cast<win32::DWORD>(buffer.size()), buffer.data());
        if (length == 0) {
            return WString();
        }
        // On success the length leaves out the terminator and is below the buffer size; otherwise
        // it is the size required.
        if (length < buffer.size()) {
            return WString(buffer.data(), length);
        }
        buffer.resize(std::size_t(length) + 1);
    }
    return WString();
}

// Opens an archive through the platform's path mapping; null when it does not open.
unzFile OpenArchive(const WString& path) {
    zlib_filefunc_def functions;
    win32::fill_win32_filefunc(&functions);
    return unzOpen2(ToNarrow(path).c_str(), &functions);
}

// The archive's length in bytes; -1 when it does not open.
std::int64_t ArchiveLength(const WString& path) {
    std::FILE* file = win32::fopen(ToNarrow(path).c_str(), "rb");
    if (file == nullptr) {
        return -1;
    }
    // A failed seek or tell also ends in -1, and StartEntry refuses an entry whose archive length
    // is negative.
    long length = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        length = std::ftell(file);
    }
    std::fclose(file);
    return length;
}

// Splits "Folder\Base.ext" into "Folder\", "Base." and "ext". Without a '.' the whole rest is the base.
void SplitName(const WString& name, WString& folder, WString& base, WString& extension) {
    const std::size_t slash = name.rfind(u'\\');
    const std::size_t folderEnd = slash == WString::npos ? 0 : slash + 1;
    folder = name.substr(0, folderEnd);
    // A dot in the folder part does not count: "a.b\c" gives "a.b\", "c" and an empty extension.
    const std::size_t dot = name.rfind(u'.');
    if (dot == WString::npos || dot < folderEnd) {
        base = name.substr(folderEnd);
        extension.clear();
    } else {
        base = name.substr(folderEnd, dot + 1 - folderEnd);
        extension = name.substr(dot + 1);
    }
}

char16_t UpperAscii(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// ---- The traditional zip encryption (a CRC-32 driven key stream over the entry's bytes)

struct CipherKeys {
    // The starting values are fixed by the zip format; InitKeys returns to them before it feeds in
    // the password.
    std::uint32_t k0 = 0x12345678u;
    std::uint32_t k1 = 0x23456789u;
    std::uint32_t k2 = 0x34567890u;
};

// One table step of CRC-32 without the inversions that zlib's crc32() applies before and after, so
// that function would give other values.
std::uint32_t CrcStep(std::uint32_t crc, std::uint8_t byte) {
    static const z_crc_t* const table = get_crc_table();
    return static_cast<std::uint32_t>(table[(crc ^ byte) & 0xFFu]) ^ (crc >> 8);
}

// The order matters: k1 takes the low byte of the new k0, and k2 the top byte of the new k1. The
// arithmetic wraps at 32 bits. The keys advance on the plain byte, so Decrypt must recover a byte
// before it calls this.
void UpdateKeys(CipherKeys& keys, std::uint8_t plain) {
    keys.k0 = CrcStep(keys.k0, plain);
    keys.k1 = (keys.k1 + (keys.k0 & 0xFFu)) * 134775813u + 1u;
    keys.k2 = CrcStep(keys.k2, static_cast<std::uint8_t>(keys.k1 >> 24));
}

void InitKeys(CipherKeys& keys, const std::string& password) {
    keys = CipherKeys();
    for (const char c : password) {
        UpdateKeys(keys, static_cast<std::uint8_t>(c));
    }
}

// Works in place and leaves the keys advanced, so an entry can be decrypted in chunks of any size
// as long as each byte passes once and in order. With k2 = 0x34567890, t is 0x7892, the product
// with 0x7893 is 0x38C9ABD6, and the byte is XORed with 0xAB.
void Decrypt(CipherKeys& keys, unsigned char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t t = (keys.k2 | 2u) & 0xFFFFu;
        const auto plain =
            static_cast<std::uint8_t>(bytes[i] ^ static_cast<std::uint8_t>((t * (t ^ 1u)) >> 8));
        UpdateKeys(keys, plain);
        bytes[i] = plain;
    }
}

} // namespace

// Read again for each stream that gets as far as its entry. The stream keeps its own copy, so a
// changed variable affects only streams opened later.
std::string GetArchivePassword() {
    return ToNarrow(ConsoleVariables.GetString(u"ArchivePassword", WidenString(KX_ARCHIVE_PASSWORD)));
}

// The dot kept in the base name bounds its length: "Maps." fails against "Map." at index 3, 's'
// against '.'. An extension has no such end, so "text" matches the pattern "tex".
bool MatchWildcard(const WString& name, const WString& pattern) {
    if (pattern.empty()) {
        return name.empty();
    }
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char16_t c = pattern[i];
        if (c == u'?') {
            continue;
        }
        if (c == u'*') {
            return true;
        }
        if (i >= name.size() || UpperAscii(name[i]) != UpperAscii(c)) {
            return false;
        }
    }
    return true;
}

// ---- ZipArchiveProvider

ZipArchiveProvider::ZipArchiveProvider(const std::vector<WString>& archiveNames) {
    for (auto it = archiveNames.rbegin(); it != archiveNames.rend(); ++it) {
        Mount(*it);
    }
}

void ZipArchiveProvider::Mount(const WString& archiveName) {
    unzFile zip = OpenArchive(Format("%s\\%s", CurrentFolder(), archiveName));
    if (zip == nullptr) {
        return;
    }
    if (unzGoToFirstFile(zip) == UNZ_OK) {
        do {
            unz_file_info info;
            char nameBuffer[NAME_BUFFER_BYTES];
            // A record that cannot be read ends the walk, but the names recorded before it stay.
            if (unzGetCurrentFileInfo(zip, &info, nameBuffer, sizeof(nameBuffer), nullptr, 0, nullptr, 0) !=
                UNZ_OK) {
                break;
            }
            // The buffer is terminated only when the name fits; a NUL inside the name ends it.
            const std::size_t stored = std::min<std::size_t>(info.size_filename, sizeof(nameBuffer));
            WString name = WidenChars(nameBuffer, static_cast<int>(strnlen(nameBuffer, stored)));
            // Zip names use '/', and a folder ends in one: "Data/Maps/" is recorded as
            // "Data\Maps".
            std::replace(name.begin(), name.end(), u'/', u'\\');
            if (!name.empty() && name.back() == u'\\') {
                name.pop_back();
            }
            // Here continue jumps to the loop's condition, so the walk still moves on to the next
            // record.
            if (name.empty() || entries.count(name) != 0) {
                continue;
            }
            unz_file_pos position;
            if (unzGetFilePos(zip, &position) != UNZ_OK) {
                break;
            }
            if (position.pos_in_zip_directory > std::numeric_limits<std::uint32_t>::max() ||
                position.num_of_file > std::numeric_limits<std::uint32_t>::max()) {
                continue; // cannot be addressed by a 32-bit position
            }
            ZipEntryRecord record;
            record.position.directoryOffset = static_cast<std::uint32_t>(position.pos_in_zip_directory);
            record.position.fileNumber = static_cast<std::uint32_t>(position.num_of_file);
            // ZipEntryStream later opens the archive by this bare name, not by the full path used
            // for mounting.
            record.archiveName = archiveName;
            // A folder has size 0 and is readable only through its attribute bit. An empty file is
            // recorded all the same, so it hides an entry of that name in an archive mounted after
            // this one.
            record.readable = info.uncompressed_size != 0 || (info.external_fa & ATTRIBUTE_DIRECTORY) != 0;
            entries.emplace(std::move(name), std::move(record));
        } while (unzGoToNextFile(zip) == UNZ_OK);
    }
    unzClose(zip);
}

bool ZipArchiveProvider::IsReadable(const WString& name) {
    const auto it = entries.find(name);
    return it != entries.end() && it->second.readable;
}

ReadStream* ZipArchiveProvider::Open(const WString& name) {
    const auto it = entries.find(name);
    if (it == entries.end() || !it->second.readable) {
        return nullptr;
    }
    auto* stream = new ZipEntryStream(it->second.archiveName, name, it->second.position);
    // The constructor reports failure only through size -1. A size of 0 is a success, as for a
    // folder.
    if (stream->size == -1) {
        delete stream;
        return nullptr;
    }
    return stream;
}

bool ZipArchiveProvider::FindFiles(std::vector<WString>& list, const WString& pattern, bool withFolder,
                                   bool /*sorted*/) {
    WString patternFolder, patternBase, patternExtension;
    SplitName(pattern, patternFolder, patternBase, patternExtension);
    WString folder, base, extension;
    for (const auto& [entryName, record] : entries) {
        if (!record.readable) {
            continue;
        }
        SplitName(entryName, folder, base, extension);
        // The folder part is compared whole and its wildcards are not expanded: "Maps\*.kxw" finds
        // "Maps\a.kxw" but not "Maps\Sub\a.kxw". The pattern "*" has an empty extension and finds
        // only names whose extension is empty, while "*.*" finds both kinds.
        if (EqualsNoCase(folder, patternFolder) && MatchWildcard(base, patternBase) &&
            MatchWildcard(extension, patternExtension)) {
            list.push_back(withFolder ? entryName : entryName.substr(folder.size()));
        }
    }
    return !list.empty();
}

// ---- ZipEntryStream

// Reading state of the open entry. minizip hands out the stored bytes (its raw mode); decryption and
// decompression happen here.
struct ZipEntryStream::Decoder {
    ~Decoder() {
        // inflateEnd may run only on a stream that inflateInit2 has set up.
        if (inflateReady) {
            inflateEnd(&inflater);
        }
    }

    std::string password;
    std::int32_t dataSize = 0;     // uncompressed size
    std::int64_t archiveBytes = 0; // the length of the whole archive
    bool encrypted = false;
    bool deflated = false;
    // Set when minizip returns 0 bytes, so that Read stops asking for more and can tell an
    // exhausted entry from an empty buffer.
    bool inputEnded = false;
    // Stays true until StartEntry reaches its last step, so a stream that did not start reads
    // nothing.
    bool failed = true;
    CipherKeys keys;
    z_stream inflater{};
    bool inflateReady = false;
    // Holds bytes that are already decrypted. What inflate has not yet taken stays here between
    // two calls of Read, with next_in pointing into it.
    unsigned char input[INPUT_CHUNK_BYTES];
};

namespace {

// Reads up to `count` stored bytes of the open entry; -1 on an error.
std::int32_t ReadStored(unzFile zip, unsigned char* buffer, std::int32_t count) {
    std::int32_t got = 0;
    // One call may return fewer bytes than asked for, so only 0 counts as the end. A short result
    // is not an error here; callers compare the count where it matters.
    while (got < count) {
        const int n = unzReadCurrentFile(zip, buffer + got, static_cast<unsigned>(count - got));
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        got += n;
    }
    return got;
}

} // namespace

ZipEntryStream::ZipEntryStream(const WString& archiveName, const WString& entryName,
                               const ZipEntryPosition& entryPosition)
    : decoder(std::make_unique<Decoder>()) {
    name = entryName;
    // Each early return below leaves this -1, which makes Seek and Read do nothing.
    size = -1;
    zipHandle = OpenArchive(archiveName);
    if (zipHandle == nullptr) {
        return;
    }
    unz_file_pos filePosition;
    filePosition.pos_in_zip_directory = entryPosition.directoryOffset;
    filePosition.num_of_file = entryPosition.fileNumber;
    // StartEntry works on the entry minizip has selected, so this comes first. The selection
    // stays, and a restart needs no second jump.
    if (unzGoToFilePos(zipHandle, &filePosition) != UNZ_OK) {
        return;
    }
    decoder->archiveBytes = ArchiveLength(archiveName);
    decoder->password = GetArchivePassword();
    if (StartEntry()) {
        size = decoder->dataSize;
    }
}

ZipEntryStream::~ZipEntryStream() {
    if (zipHandle != nullptr) {
        unzCloseCurrentFile(zipHandle);
        unzClose(zipHandle);
    }
}

// Serves both the first opening and the restart for a backward seek. If a restart fails, size
// keeps its value, but position is 0 and Read returns 0 from then on.
bool ZipEntryStream::StartEntry() {
    Decoder& d = *decoder;
    d.failed = true;
    d.inputEnded = false;
    // Drops compressed bytes left from the previous run; otherwise inflate would take them ahead
    // of the entry's first bytes.
    d.inflater.avail_in = 0;
    position = 0;
    unzCloseCurrentFile(zipHandle);

    unz_file_info info;
    // Sizes and positions are kept as signed 32-bit values, so a larger entry is refused.
    if (unzGetCurrentFileInfo(zipHandle, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
        info.uncompressed_size > static_cast<unsigned long>(std::numeric_limits<std::int32_t>::max())) {
        return false;
    }
    int method = 0;
    int level = 0;
    // The final 1 selects raw mode. Methods other than stored and deflate are refused, since Read
    // has no decoder for them.
    if (unzOpenCurrentFile2(zipHandle, &method, &level, 1) != UNZ_OK ||
        (method != 0 && method != Z_DEFLATED)) {
        return false;
    }
    // The sizes come from the archive: the stored bytes must lie inside it and be able to give the
    // size claimed, since readers allocate that size before they read.
    const std::uint64_t stored = info.compressed_size;
    const std::uint64_t headerBytes = (info.flag & FLAG_ENCRYPTED) != 0 ? ENCRYPTION_HEADER_BYTES : 0;
    const std::uint64_t dataAt = unzGetCurrentFileZStreamPos64(zipHandle);
    // The offset is tested first so that the unsigned subtraction cannot wrap. In an archive of
    // 1000 bytes with data at 900, 100 stored bytes pass and 101 fail.
    if (d.archiveBytes < 0 || dataAt > std::uint64_t(d.archiveBytes) ||
        stored > std::uint64_t(d.archiveBytes) - dataAt) {
        return false;
    }
    // Ten deflated bytes can give at most 10320. An encrypted entry stored without compression in
    // 112 bytes holds 100.
    const std::uint64_t mostBytes = method == Z_DEFLATED    ? stored * DEFLATE_MAX_RATIO
                                    : stored >= headerBytes ? stored - headerBytes
                                                            : 0;
    if (info.uncompressed_size > mostBytes) {
        return false;
    }
    d.dataSize = static_cast<std::int32_t>(info.uncompressed_size);
    d.deflated = method == Z_DEFLATED;
    d.encrypted = (info.flag & FLAG_ENCRYPTED) != 0;
    if (d.encrypted) {
        // The last byte of the decrypted header repeats a byte of the CRC (or of the time when the sizes
        // follow the data): a wrong password shows here.
        InitKeys(d.keys, d.password);
        unsigned char header[ENCRYPTION_HEADER_BYTES];
        if (ReadStored(zipHandle, header, ENCRYPTION_HEADER_BYTES) != std::int32_t(ENCRYPTION_HEADER_BYTES)) {
            return false;
        }
        // Needed beyond the check: these 12 bytes advance the keys to the state in which the data
        // that follows was encrypted.
        Decrypt(d.keys, header, sizeof(header));
        // A CRC of 0xA1B2C3D4 gives 0xA1. With a data descriptor, a dosDate of 0x5A217B40 gives
        // 0x7B after the mask below.
        const unsigned long check =
            (info.flag & FLAG_DATA_DESCRIPTOR) != 0 ? (info.dosDate >> 8) : (info.crc >> 24);
        if (header[ENCRYPTION_HEADER_BYTES - 1] != (check & 0xFFu)) {
            return false;
        }
    }
    if (d.deflated) {
        // Negative window bits mean raw deflate, the form in zip files, without a zlib header. A
        // restart resets the inflater and keeps its memory; a second init would leak the first
        // one's.
        const int result = d.inflateReady ? inflateReset(&d.inflater) : inflateInit2(&d.inflater, -MAX_WBITS);
        if (result != Z_OK) {
            return false;
        }
        d.inflateReady = true;
    }
    d.failed = false;
    return true;
}

void ZipEntryStream::Seek(std::int32_t offset, int origin) {
    if (size < 0) {
        return;
    }
    // Held in 64 bits so that adding the position or size cannot overflow before the clamp. An
    // origin other than the two tested counts from the start.
    std::int64_t target = offset;
    if (origin == SEEK_FROM_CURRENT) {
        target += position;
    } else if (origin == SEEK_FROM_END) {
        target += size;
    }
    target = std::clamp<std::int64_t>(target, 0, size);
    // From position 100, a target of 40 restarts at 0 and discards 40 bytes; a target of 150
    // discards 50.
    if (target < position && !StartEntry()) {
        return;
    }
    unsigned char scratch[SKIP_CHUNK_BYTES];
    while (position < target) {
        const auto chunk =
            static_cast<std::int32_t>(std::min<std::int64_t>(SKIP_CHUNK_BYTES, target - position));
        // Read advances position itself. Without the break, damaged data would loop forever; the
        // seek then stops short and Tell gives the place reached.
        if (Read(scratch, chunk) <= 0) {
            break;
        }
    }
}

std::int32_t ZipEntryStream::Tell() {
    return position;
}

std::int32_t ZipEntryStream::Read(void* buffer, std::int32_t count) {
    Decoder& d = *decoder;
    if (size < 0 || d.failed || buffer == nullptr || count <= 0) {
        return 0;
    }
    // Caps the output at the size the directory claims, even if the stored data would give more.
    const std::int32_t wanted = std::min(count, d.dataSize - position);
    if (wanted <= 0) {
        return 0;
    }
    auto* out = static_cast<unsigned char*>(buffer);
    std::int32_t got = 0;
    if (!d.deflated) {
        got = ReadStored(zipHandle, out, wanted);
        if (got < 0) {
            // The failure is kept because position, keys and minizip's own place may no longer
            // agree; only a restart brings them together again.
            d.failed = true;
            return 0;
        }
        if (d.encrypted) {
            Decrypt(d.keys, out, std::size_t(got));
        }
    } else {
        d.inflater.next_out = out;
        d.inflater.avail_out = static_cast<uInt>(wanted);
        while (d.inflater.avail_out > 0) {
            // Refills only when inflate has used up the buffer. Each chunk is decrypted once,
            // right after it is read, because a second pass would move the keys on.
            if (d.inflater.avail_in == 0 && !d.inputEnded) {
                const int n = unzReadCurrentFile(zipHandle, d.input, sizeof(d.input));
                if (n < 0) {
                    d.failed = true;
                    return 0;
                }
                if (n == 0) {
                    d.inputEnded = true;
                } else {
                    if (d.encrypted) {
                        Decrypt(d.keys, d.input, std::size_t(n));
                    }
                    d.inflater.next_in = d.input;
                    d.inflater.avail_in = static_cast<uInt>(n);
                }
            }
            // Called even when no input is left, since inflate may still owe output from bytes it
            // took earlier.
            const int result = inflate(&d.inflater, Z_NO_FLUSH);
            if (result == Z_STREAM_END) {
                break;
            }
            // zlib reports this when it could make no progress, which is not fatal: with more
            // stored data to come, the loop goes round to refill.
            if (result == Z_BUF_ERROR) {
                if (d.inflater.avail_in == 0 && !d.inputEnded) {
                    continue;
                }
                break; // the stored data ended early
            }
            if (result != Z_OK) {
                d.failed = true;
                return 0;
            }
        }
        // After an early end the count is short: 100 wanted with 30 still free gives 70.
        got = wanted - static_cast<std::int32_t>(d.inflater.avail_out);
    }
    position += got;
    return got;
}
