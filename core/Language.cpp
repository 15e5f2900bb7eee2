/*
 * Loads language files into the shared text table, answers lookups by key, and builds files of the
 * same format. A load checks the tag and header, decodes the records into a fresh table and then
 * swaps that in under the lock. The service reports a missing key to its caller, while
 * Language::GetText inserts a placeholder. Writing runs the opposite way, so a change to the
 * layout or the transform has to be made on both sides.
 */
#include "core/Language.h"

#include "core/CoreServices.h"
#include "core/Engine.h"
#include "core/Format.h"
#include "core/Logger.h"
#include "core/files/FileProvider.h"

#include <memory>
#include <mutex>
#include <set>

namespace {

// Guards every text table: server games look texts up, and add placeholders, on their worker threads.
std::mutex& TextTableLock() {
    // Not re-entrant: code that holds it must not start a lookup or a load.
    static std::mutex lock;
    return lock;
}

std::uint32_t MaskOf(int unitWidth) {
    return unitWidth == 8 ? 0xFFu : 0xFFFFu;
}

void PutU32(std::string& bytes, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        bytes += static_cast<char>((value >> shift) & 0xFF);
    }
}

// Reads exactly `size` bytes; false when the stream ends first.
bool ReadExactly(ReadStream& stream, void* buffer, std::int32_t size) {
    return stream.Read(buffer, size) == size;
}

bool ReadU32(ReadStream& stream, std::uint32_t& value) {
    unsigned char bytes[4] = {};
    if (!ReadExactly(stream, bytes, 4)) {
        return false;
    }
    value = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
            (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
    return true;
}

// One record's key and stored text of `unitBytes`-byte units; false when the file ends inside it.
bool ReadRecord(ReadStream& stream, int unitBytes, std::uint32_t& key, WString& stored) {
    std::uint32_t length = 0;
    if (!ReadU32(stream, key) || !ReadU32(stream, length)) {
        return false;
    }
    const std::int32_t left = stream.size - stream.Tell();
    // The length counts units, so the bytes left are divided rather than the length multiplied,
    // which could overflow. With 7 bytes left and 2-byte units, at most 3 units pass. The check
    // comes before the allocation, so a corrupt length cannot ask for gigabytes.
    if (left < 0 || length > static_cast<std::uint32_t>(left) / static_cast<std::uint32_t>(unitBytes)) {
        return false;
    }
    std::string bytes(static_cast<std::size_t>(length) * static_cast<std::size_t>(unitBytes), '\0');
    if (!ReadExactly(stream, bytes.data(), static_cast<std::int32_t>(bytes.size()))) {
        return false;
    }
    stored.resize(length);
    for (std::uint32_t i = 0; i < length; ++i) {
        const auto low = static_cast<unsigned char>(bytes[i * static_cast<std::uint32_t>(unitBytes)]);
        const auto high =
            unitBytes == 2 ? static_cast<unsigned char>(bytes[i * 2 + 1]) : static_cast<unsigned char>(0);
        stored[i] = static_cast<char16_t>(low | (high << 8));
    }
    return true;
}

class TextTableLanguageService : public LanguageService {
public:
    void LoadLanguage(const WString& path) override { Engine.language = Language(path, Engine.textTable); }
    void RefreshLanguage() override { Engine.language.Load(); }
    // Unlike Language::GetText, a missing key adds no placeholder and leaves outText as it was.
    // The text is assigned under the lock because a load on another thread may replace the table
    // right afterwards.
    bool GetText(std::uint32_t textId, WString& outText) override {
        std::lock_guard hold(TextTableLock());
        auto found = Engine.textTable.find(textId);
        if (found == Engine.textTable.end()) {
            return false;
        }
        outText = found->second;
        return true;
    }
};

} // namespace

LanguageService& EngineLanguageService() {
    static TextTableLanguageService service;
    return service;
}

Language::Language(TextTable& table) : texts(&table) {}

Language::Language(const WString& filePath, TextTable& table) : path(filePath), texts(&table) {
    Load();
}

namespace {

// The file's records into the table; the extra characters of a 16-bit file into `extraCharacters`.
void ReadLanguageFile(const WString& path, TextTable& table, CharacterList& extraCharacters) {
    std::unique_ptr<ReadStream> stream(OpenFile(path));
    char tag[3] = {};
    if (stream->Read(tag, 3) != 3 || tag[0] != 'K' || tag[1] != 'X' || tag[2] != '2') {
        LogPrintf("%s is NOT a KXL File", path);
        return;
    }
    std::uint32_t ignored = 0;
    std::uint32_t kind = 0;
    std::uint32_t count = 0;
    if (!ReadU32(*stream, ignored) || !ReadU32(*stream, ignored) || !ReadU32(*stream, kind) ||
        !ReadU32(*stream, count)) {
        LogPrintf("%s ends inside its header", path);
        return;
    }
    // Any other kind ends the read without a log line, and the table stays empty.
    if (kind != 0 && kind != 1) {
        return;
    }
    CharacterList extra;
    std::set<char16_t> seen;
    // The header's count is only an upper bound: the first record that cannot be read whole ends
    // the loop.
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t key = 0;
        WString stored;
        if (!ReadRecord(*stream, kind == 0 ? 1 : 2, key, stored)) {
            LogPrintf("%s ends inside record %u of %u", path, i, count);
            break;
        }
        const WString text = DecodeLanguageText(stored, kind == 0 ? 8 : 16);
        if (kind == 1) {
            for (char16_t c : text) {
                if (c > 0xFF && seen.insert(c).second) {
                    extra.push_back(c);
                }
            }
        }
        // emplace keeps an existing entry, so of two records with the same key the first one wins.
        table.emplace(key, text);
    }
    if (kind == 1) {
        extraCharacters = std::move(extra);
    }
}

} // namespace

void Language::Load() {
    // The file is read and decoded into a local table without the lock, so lookups on other
    // threads wait only for the move.
    TextTable read;
    ReadLanguageFile(path, read, extraCharacters);
    std::lock_guard hold(TextTableLock());
    *texts = std::move(read);
}

const WString& Language::GetText(std::uint32_t key) {
    std::unique_lock hold(TextTableLock());
    auto found = texts->find(key);
    if (found != texts->end()) {
        return found->second;
    }
    const int signedKey = static_cast<int>(key);
    const WString& placeholder = texts->emplace(key, Format("Undefined key ^1%d^7", signedKey)).first->second;
    // Released before logging, so that sinks run without the table lock. The reference survives
    // later insertions because map nodes do not move.
    hold.unlock();
    LogInfo("kxEngine: Requested key %d is not in language", signedKey);
    return placeholder;
}

void Language::Clear() {
    path.clear();
    extraCharacters.clear();
    name.clear();
}

// Undoes the complement of the even-indexed units, then subtracts the previous restored unit.
// Stored 3B 83 at width 8: p starts as the last unit, 0x83; 0xFF - 0x3B = 0xC4, less 0x83 is 0x41;
// then 0x83 less 0x41 is 0x42, giving "AB".
WString DecodeLanguageText(const WString& stored, int unitWidth) {
    const std::size_t n = stored.size();
    WString result(n, u'\0');
    if (n == 0) {
        return result;
    }
    const std::uint32_t mask = MaskOf(unitWidth);
    std::uint32_t p = stored[n - 1] & mask;
    if ((n - 1) % 2 == 0) {
        p = mask - p;
    }
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t c = stored[i] & mask;
        if (i % 2 == 0) {
            c = mask - c;
        }
        c = (c - p) & mask;
        result[i] = static_cast<char16_t>(c);
        p = c;
    }
    return result;
}

WString EncodeLanguageText(const WString& text, int unitWidth) {
    const std::size_t n = text.size();
    WString stored(n, u'\0');
    if (n == 0) {
        return stored;
    }
    const std::uint32_t mask = MaskOf(unitWidth);
    auto unit = [&](std::size_t i) { return static_cast<std::uint32_t>(text[i]) & mask; };
    // The decoder subtracts the previous restored unit; the first one is taken from the last stored one.
    std::vector<std::uint32_t> complemented(n);
    for (std::size_t i = 1; i < n; ++i) {
        complemented[i] = (unit(i) + unit(i - 1)) & mask;
    }
    // Unit 0 needs the last sum, so it comes after the loop. For "AB", 0x42 + 0x41 = 0x83, then
    // 0x41 + 0x83 = 0xC4, stored as 3B 83. A single unit would depend on itself, and the decoder
    // cancels it to 0 whatever is stored.
    complemented[0] = n > 1 ? (unit(0) + complemented[n - 1]) & mask : 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t c = i % 2 == 0 ? mask - complemented[i] : complemented[i];
        stored[i] = static_cast<char16_t>(c);
    }
    return stored;
}

// ReadLanguageFile skips the first two numbers after the tag. A record's length is in units, not
// bytes: one 8-bit character takes 4 + 4 + 1 = 9 bytes.
std::string LanguageFileBytes(std::uint32_t kind,
                              const std::vector<std::pair<std::uint32_t, WString>>& records) {
    std::string bytes = "KX2";
    PutU32(bytes, 0);
    PutU32(bytes, 1);
    PutU32(bytes, kind);
    PutU32(bytes, static_cast<std::uint32_t>(records.size()));
    for (const auto& [key, text] : records) {
        const WString stored = EncodeLanguageText(text, kind == 0 ? 8 : 16);
        PutU32(bytes, key);
        PutU32(bytes, static_cast<std::uint32_t>(stored.size()));
        for (char16_t c : stored) {
            bytes += static_cast<char>(c & 0xFF);
            if (kind != 0) {
                bytes += static_cast<char>(c >> 8);
            }
        }
    }
    return bytes;
}
