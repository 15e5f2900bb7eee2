#pragma once
// Test support: zip archives written at test time with minizip's writer, entries compressed and
// encrypted here with the traditional zip cipher, so the archives do not depend on the reader.

#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <zip.h>
#include <zlib.h>

inline constexpr const char* TEST_PASSWORD = "Test1234";

struct TestEntry {
    std::string name;
    std::string data;
    bool encrypted = true;
    bool deflated = true;
    unsigned long externalAttributes = 0;
    // The uncompressed size written to the archive; -1: the data's own size.
    long long claimedSize = -1;
};

// The traditional zip cipher, written out here so that the archives do not depend on the reader.
class Cipher {
public:
    explicit Cipher(const std::string& password) {
        for (char c : password) {
            Update(static_cast<unsigned char>(c));
        }
    }
    void Encrypt(std::string& bytes) {
        for (char& c : bytes) {
            const std::uint32_t t = (keys[2] | 2u) & 0xFFFFu;
            const auto plain = static_cast<unsigned char>(c);
            Update(plain);
            c = static_cast<char>(plain ^ ((t * (t ^ 1u)) >> 8));
        }
    }

private:
    static std::uint32_t Crc(std::uint32_t crc, unsigned char b) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) {
            crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
        return crc;
    }
    void Update(unsigned char plain) {
        keys[0] = Crc(keys[0], plain);
        keys[1] = (keys[1] + (keys[0] & 0xFFu)) * 134775813u + 1u;
        keys[2] = Crc(keys[2], static_cast<unsigned char>(keys[1] >> 24));
    }
    std::uint32_t keys[3] = {0x12345678u, 0x23456789u, 0x34567890u};
};

inline std::string RawDeflate(const std::string& data) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Writes the entries with minizip's writer; the stored bytes are made here (compressed, then encrypted
// with a 12-byte header ending in the CRC's high byte).
inline void WriteArchive(const std::filesystem::path& path, const std::vector<TestEntry>& entries,
                         const std::string& password = TEST_PASSWORD) {
    zipFile zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    for (const TestEntry& entry : entries) {
        const uLong crc =
            crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()), uInt(entry.data.size()));
        std::string stored = entry.deflated ? RawDeflate(entry.data) : entry.data;
        if (entry.encrypted) {
            std::string header = "\x11\x22\x33\x44\x55\x66\x77\x88\x99\xAA\xBB";
            header.push_back(static_cast<char>(crc >> 24));
            stored = header + stored;
            Cipher(password).Encrypt(stored);
        }
        zip_fileinfo info{};
        info.external_fa = entry.externalAttributes;
        ASSERT_EQ(zipOpenNewFileInZip4(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                       entry.deflated ? Z_DEFLATED : 0, Z_DEFAULT_COMPRESSION, 1, -MAX_WBITS,
                                       DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0,
                                       entry.encrypted ? 1 : 0),
                  ZIP_OK);
        ASSERT_EQ(zipWriteInFileInZip(zip, stored.data(), unsigned(stored.size())), ZIP_OK);
        const uLong size = entry.claimedSize >= 0 ? uLong(entry.claimedSize) : uLong(entry.data.size());
        ASSERT_EQ(zipCloseFileInZipRaw(zip, size, crc), ZIP_OK);
    }
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}
