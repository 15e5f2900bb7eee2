/*
 * Keeps the lobby's data on disk and does its cryptography. Accounts and rooms are lines of
 * blank-separated fields: loading cuts the text into records and checks each field before it takes
 * a line, and saving writes the same field order back through a temporary file and a rename.
 * Passwords are kept as salted PBKDF2 hashes in hex. An RSA key pair, generated or loaded before
 * use, gives out its public half as XML and decrypts Base64 text sent to it. Separate Ed25519 keys
 * sign a short text that names an update file, its versions and its hash.
 */
#include "tools/lobby-service/LobbyStore.h"

#include "platform/httpkit/HttpKit.h"
#include "tools/lobby-service/LobbyFrame.h"
#include "tools/master-server/MasterServer.h"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace lobby {

namespace {

// PBKDF2 with HMAC-SHA256, 32 bytes out. A failure gives an empty string, so callers must look at
// the size before they compare.
std::string HashOf(std::string_view password, std::string_view salt, int iterations) {
    unsigned char out[32];
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), sizeof out, out) != 1) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

// Takes lower-case digits only, which is what Hex writes: "a7" becomes 10 * 16 + 7 = 167. Empty
// text is valid and gives no bytes. After a false result, out may hold the bytes before the bad
// digit.
bool FromHex(std::string_view hex, std::string& out) {
    out.clear();
    if (hex.size() % 2 != 0) {
        return false;
    }
    auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = digit(hex[i]), low = digit(hex[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        out.push_back(static_cast<char>(high * 16 + low));
    }
    return true;
}

// The shortest big-endian form, without leading zero bytes: 65537 gives 01 00 01.
std::string BigEndian(const BIGNUM* number) {
    std::string bytes(static_cast<std::size_t>(BN_num_bytes(number)), '\0');
    BN_bn2bin(number, reinterpret_cast<unsigned char*>(bytes.data()));
    return bytes;
}

} // namespace

// Both ends of the range are allowed. out can already hold the number when the range check fails,
// so use it only after true.
bool ReadInt(const std::string& text, std::int64_t low, std::int64_t high, std::int64_t& out) {
    return master::ReadNumber(text, out) && out >= low && out <= high;
}

// Cuts text into lines and each line into fields at white space, so a carriage return at the end
// of a line does no harm. Blank lines and those whose first field starts with '#' give no record
// but still count, so the number matches what an editor shows.
std::vector<std::pair<std::size_t, std::vector<std::string>>> Records(std::string_view text) {
    std::vector<std::pair<std::size_t, std::vector<std::string>>> records;
    std::istringstream in{std::string(text)};
    std::string line, field;
    for (std::size_t number = 1; std::getline(in, line); ++number) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        // At most 16 fields are kept. The loaders want exactly 10, so a longer line is still
        // refused after the cut.
        while (fields >> field && f.size() < 16) {
            f.push_back(field);
        }
        if (!f.empty() && f[0][0] != '#') {
            records.emplace_back(number, std::move(f));
        }
    }
    return records;
}

// Any value but REAL_MONEY reads as play money; SectionOf is the strict direction and gives -1 for
// an unknown name.
const char* SectionName(int section) {
    return section == REAL_MONEY ? "RealMoney" : "PlayMoney";
}

int SectionOf(std::string_view name) {
    return EqualsAscii(name, "PlayMoney") ? PLAY_MONEY : EqualsAscii(name, "RealMoney") ? REAL_MONEY : -1;
}

// Each call draws a fresh salt, so two accounts with the same password get different hashes. The
// iteration count is stored with the hash, so a later change of the setting leaves older accounts
// checkable.
void SetPassword(Account& account, std::string_view password, int iterations) {
    const std::string salt = RandomBytes(16);
    account.salt = Hex(salt);
    account.iterations = iterations;
    account.hash = Hex(HashOf(password, salt, iterations));
}

// Hashes the given password again with the account's own salt and iteration count. An account
// whose stored values do not decode, or whose hash is not 32 bytes, matches no password.
bool CheckPassword(const Account& account, std::string_view password) {
    std::string salt, hash;
    if (account.iterations < 1 || !FromHex(account.salt, salt) || !FromHex(account.hash, hash) ||
        hash.size() != 32) {
        return false;
    }
    const std::string computed = HashOf(password, salt, account.iterations);
    // The size is tested first because HashOf may have returned nothing. CRYPTO_memcmp takes the
    // same time wherever the first difference lies, so timing does not show how much of the hash
    // matched.
    return computed.size() == 32 && CRYPTO_memcmp(computed.data(), hash.data(), 32) == 0;
}

// Such a name has no blank and no '#', so it stays one field in the text files and cannot turn its
// line into a comment. Empty text is refused, because an empty field would vanish when the line is
// split and shift those after it.
bool IsPlainName(std::string_view text, std::size_t most) {
    if (text.empty() || text.size() > most) {
        return false;
    }
    for (const char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_' || c == '.')) {
            return false;
        }
    }
    return true;
}

// Appends to accounts without clearing it. False means that the file could not be read; a bad line
// only adds to errors and the rest still load.
bool LoadAccounts(const std::string& file, std::vector<Account>& accounts, std::vector<std::string>& errors) {
    std::string text;
    if (!ReadWholeFile(file, text)) {
        return false;
    }
    for (const auto& [n, f] : Records(text)) {
        Account a;
        std::int64_t iterations = 0, server = 0;
        std::string salt, hash;
        // The amounts go straight into the new account, which is dropped if a later field fails.
        // Salt and hash are decoded here only to check them: the account keeps the hex text, and
        // 32 bytes means 64 digits.
        if (f.size() != 10 || !IsPlainName(f[0], 32) || !ReadInt(f[1], 1, 10000000, iterations) ||
            !FromHex(f[2], salt) || !FromHex(f[3], hash) || hash.size() != 32 ||
            !ReadInt(f[4], 0, MAX_CENTS, a.play) || !ReadInt(f[5], 0, MAX_CENTS, a.real) ||
            !IsPlainName(f[6], 32) || !IsPlainName(f[7], 32) || !IsPlainName(f[8], 8) ||
            !ReadInt(f[9], 0, 1, server)) {
            errors.push_back("Accounts.txt line " + std::to_string(n) + " skipped");
            continue;
        }
        a.name = f[0];
        a.iterations = static_cast<int>(iterations);
        a.salt = f[2];
        a.hash = f[3];
        a.playLeague = f[6];
        a.realLeague = f[7];
        a.currency = f[8];
        a.server = server != 0;
        accounts.push_back(a);
    }
    return true;
}

// The field order must match the indexes in LoadAccounts. The heading starts with '#', so loading
// passes over it. No text field may be empty, or the line would come back with fewer than 10
// fields. The file holds password hashes, hence the secret mode.
bool SaveAccounts(const std::string& file, const std::vector<Account>& accounts) {
    std::string text = "# name iterations salt hash play real playLeague realLeague currency server\n";
    for (const Account& a : accounts) {
        text += a.name + ' ' + std::to_string(a.iterations) + ' ' + a.salt + ' ' + a.hash + ' ' +
                std::to_string(a.play) + ' ' + std::to_string(a.real) + ' ' + a.playLeague + ' ' +
                a.realLeague + ' ' + a.currency + ' ' + (a.server ? "1" : "0") + '\n';
    }
    return WriteFileReplacing(file, text, true);
}

// Works like LoadAccounts: appends to rooms, reports bad lines in errors and returns false only
// for an unreadable file. A line with a minimum of 8 players and a maximum of 4 is skipped, as low
// may not exceed high.
bool LoadRooms(const std::string& file, std::vector<RoomConfig>& rooms, std::vector<std::string>& errors) {
    std::string text;
    if (!ReadWholeFile(file, text)) {
        return false;
    }
    for (const auto& [n, f] : Records(text)) {
        RoomConfig r;
        std::int64_t low = 0, high = 0;
        if (f.size() != 10 || !IsPlainName(f[0], 7) || SectionOf(f[1]) < 0 || !IsPlainName(f[2], 32) ||
            !IsPlainName(f[3], 32) || !IsPlainName(f[4], 32) || !IsPlainName(f[5], 32) ||
            !ReadInt(f[6], 0, MAX_CENTS, r.bet) || (f[7] != "Winner" && f[7] != "Top3") ||
            !ReadInt(f[8], 1, 64, low) || !ReadInt(f[9], 1, 64, high) || low > high) {
            errors.push_back("Rooms.txt line " + std::to_string(n) + " skipped");
            continue;
        }
        r.id = f[0];
        r.section = SectionOf(f[1]);
        r.city = f[2];
        r.track = f[3];
        r.weather = f[4];
        r.league = f[5];
        r.winTable = f[7];
        r.minPlayers = static_cast<int>(low);
        r.maxPlayers = static_cast<int>(high);
        bool twice = false;
        // Compares with the rooms already in the vector, including those there before the call, so
        // the first line with an Id wins.
        for (const RoomConfig& other : rooms) {
            twice = twice || EqualsAscii(other.id, r.id);
        }
        if (twice) {
            errors.push_back("Rooms.txt line " + std::to_string(n) + " repeats a room Id");
            continue;
        }
        rooms.push_back(r);
    }
    return true;
}

// Writes the 10 fields in the order LoadRooms reads them, with the section as its name and the bet
// in cents. Nothing here is secret, so the file may be readable by others.
bool SaveRooms(const std::string& file, const std::vector<RoomConfig>& rooms) {
    std::string text = "# Id Section City Track Weather League Bet(cents) WinTable MinPlayers MaxPlayers\n";
    for (const RoomConfig& r : rooms) {
        text += r.id + ' ' + SectionName(r.section) + ' ' + r.city + ' ' + r.track + ' ' + r.weather + ' ' +
                r.league + ' ' + std::to_string(r.bet) + ' ' + r.winTable + ' ' +
                std::to_string(r.minPlayers) + ' ' + std::to_string(r.maxPlayers) + '\n';
    }
    return WriteFileReplacing(file, text, false);
}

// Writes a neighbouring ".tmp" file and renames it over the target, so a reader sees either the
// old content or the new, and a failed write leaves the old file alone. The temporary name is
// fixed, so two saves of the same file must not overlap.
bool WriteFileReplacing(const std::string& file, std::string_view bytes, bool secret) {
    const std::string temporary = file + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, secret ? 0600 : 0644);
    if (fd < 0) {
        return false;
    }
    // The mode given to open counts only when the file is created. A temporary file left from an
    // earlier run would keep its old mode, so a secret one is set to 0600 before any byte is
    // written.
    bool ok = !secret || ::fchmod(fd, 0600) == 0;
    // write may take less than it is given: if 4096 of 10000 bytes go out, the next turn starts at
    // byte 4096.
    for (std::size_t done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        ok = n > 0;
        done += ok ? static_cast<std::size_t>(n) : 0;
    }
    // The calls stand before "&& ok" so that they run even after a failure; otherwise the
    // descriptor would stay open. The flush comes before the rename, so the final name is not
    // given to data still waiting to be written.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok || std::rename(temporary.c_str(), file.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

// Refuses a file larger than most before reserving memory for it. A file that shrinks between the
// size query and the read gives false, with bytes already overwritten.
bool ReadWholeFile(const std::string& file, std::string& bytes, std::size_t most) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error || size > most) {
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    bytes.assign(static_cast<std::size_t>(size), '\0');
    return in.read(bytes.data(), static_cast<std::streamsize>(size)).good() || size == 0;
}

// Creates the file if needed. The text is buffered, so a full disk may show only at fclose, whose
// result therefore counts too.
bool AppendLine(const std::string& file, std::string_view line) {
    std::FILE* out = std::fopen(file.c_str(), "ab");
    if (out == nullptr) {
        return false;
    }
    const bool ok =
        std::fwrite(line.data(), 1, line.size(), out) == line.size() && std::fputc('\n', out) != EOF;
    return std::fclose(out) == 0 && ok;
}

std::string RandomBytes(std::size_t count) {
    std::string bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
        std::abort(); // no random source: nothing here may go on without one
    }
    return bytes;
}

// The casts to unsigned char matter: a byte from 0x80 up may be a negative char, and its shift
// would index outside the digits.
std::string Hex(std::string_view bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        out.push_back(DIGITS[static_cast<unsigned char>(c) >> 4]);
        out.push_back(DIGITS[static_cast<unsigned char>(c) & 15]);
    }
    return out;
}

// A random UUID of version 4: the high half of byte 6 becomes 4 and the top two bits of byte 8
// become 10. So 0xC3 in byte 6 turns into 0x43, and 0xFF in byte 8 into 0xBF. The 32 hex digits
// are then split 8-4-4-4-12.
std::string NewSessionId() {
    std::string bytes = RandomBytes(16);
    bytes[6] = static_cast<char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<char>((bytes[8] & 0x3F) | 0x80);
    const std::string hex = Hex(bytes);
    return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) +
           '-' + hex.substr(20);
}

// Gives 16 characters from an alphabet of 57 that leaves out the look-alikes I, O, l, 0 and 1.
// sizeof counts the closing zero, hence the - 1. A byte of 60 gives index 60 % 57 = 3, the letter
// D.
std::string NewPassword() {
    static constexpr char ALPHABET[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    const std::string bytes = RandomBytes(16);
    std::string out;
    for (const char c : bytes) {
        out.push_back(ALPHABET[static_cast<unsigned char>(c) % (sizeof ALPHABET - 1)]);
    }
    return out;
}

// Owns the OpenSSL key. A null pointer means no key yet, and EVP_PKEY_free accepts it.
struct RsaPrivateKey::Key {
    EVP_PKEY* pkey = nullptr;
    ~Key() { EVP_PKEY_free(pkey); }
};

RsaPrivateKey::RsaPrivateKey() : key_(std::make_unique<Key>()) {}
// Defined here because destroying key_ needs the complete Key type.
RsaPrivateKey::~RsaPrivateKey() = default;

// Drops the old key first, so a failure leaves the object without one. LoadPem refuses keys under
// 2048 bits, so a key meant to be saved and loaded again needs at least that many.
bool RsaPrivateKey::Generate(int bits) {
    EVP_PKEY_free(key_->pkey);
    key_->pkey = EVP_RSA_gen(static_cast<unsigned>(bits));
    return key_->pkey != nullptr;
}

// The new key replaces the old one only after it has parsed as RSA of at least 2048 bits; on
// failure the present key stays in use.
bool RsaPrivateKey::LoadPem(const std::string& file) {
    std::string pem;
    if (!ReadWholeFile(file, pem, 64 * 1024)) {
        return false;
    }
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* pkey = bio != nullptr ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    if (pkey == nullptr || EVP_PKEY_get_base_id(pkey) != EVP_PKEY_RSA || EVP_PKEY_get_bits(pkey) < 2048) {
        EVP_PKEY_free(pkey);
        return false;
    }
    EVP_PKEY_free(key_->pkey);
    key_->pkey = pkey;
    return true;
}

// The PEM is not encrypted, so the file's 0600 mode is what keeps it private.
bool RsaPrivateKey::SavePem(const std::string& file) const {
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr || key_->pkey == nullptr ||
        PEM_write_bio_PrivateKey(bio, key_->pkey, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        BIO_free(bio);
        return false;
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    const bool ok = WriteFileReplacing(file, std::string_view(data, static_cast<std::size_t>(size)), true);
    // data points into the BIO's own memory, so it must be wiped before BIO_free.
    OPENSSL_cleanse(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return ok;
}

// Modulus and exponent as Base64 of their big-endian bytes; an exponent of 65537 reads AQAB.
// Without a key the result is empty. OpenSSL allocates both numbers for the caller, so they are
// freed on each path.
std::string RsaPrivateKey::PublicKeyValue() const {
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    std::string text;
    if (key_->pkey != nullptr && EVP_PKEY_get_bn_param(key_->pkey, OSSL_PKEY_PARAM_RSA_N, &n) == 1 &&
        EVP_PKEY_get_bn_param(key_->pkey, OSSL_PKEY_PARAM_RSA_E, &e) == 1) {
        text = "<RSAKeyValue><Modulus>" + EncodeBase64(BigEndian(n)) + "</Modulus><Exponent>" +
               EncodeBase64(BigEndian(e)) + "</Exponent></RSAKeyValue>";
    }
    BN_free(n);
    BN_free(e);
    return text;
}

// The sender must use OAEP with SHA-256 for both the hash and MGF1. The decoded input must be
// exactly as long as the modulus, 256 bytes for a 2048-bit key, which leaves room for at most 256
// - 2 * 32 - 2 = 190 bytes of text. On failure text is empty.
bool RsaPrivateKey::Decrypt(std::string_view base64, std::string& text) const {
    text.clear();
    std::string cipher;
    if (key_->pkey == nullptr || base64.size() > 1024 || !DecodeBase64(base64, cipher) ||
        cipher.size() != static_cast<std::size_t>(EVP_PKEY_get_size(key_->pkey))) {
        return false;
    }
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key_->pkey, nullptr);
    std::size_t size = 0;
    bool ok = ctx != nullptr && EVP_PKEY_decrypt_init(ctx) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
              EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) == 1 &&
              EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) == 1 &&
              EVP_PKEY_decrypt(ctx, nullptr, &size, reinterpret_cast<const unsigned char*>(cipher.data()),
                               cipher.size()) == 1;
    // The first EVP_PKEY_decrypt only told the largest possible size. The second sets size to the
    // real length, and text is cut to it.
    if (ok) {
        text.resize(size);
        ok = EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char*>(text.data()), &size,
                              reinterpret_cast<const unsigned char*>(cipher.data()), cipher.size()) == 1;
        text.resize(ok ? size : 0);
    }
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

// The exact bytes that get signed, so a verifier must build the same ones; a change here makes
// earlier signatures invalid. Each value ends with a line feed, so versions 1 and 23 cannot be
// read as 12 and 3.
std::string UpdateSignedText(int mainVer, int specialVer, std::string_view name, std::string_view sha256Hex) {
    return "KXUPDATE1\n" + std::to_string(mainVer) + "\n" + std::to_string(specialVer) + "\n" +
           std::string(name) + "\n" + std::string(sha256Hex) + "\n";
}

// Saves the private key as unencrypted PEM with mode 0600 and hands back the raw 32-byte public
// key, 44 characters in Base64. Only a true result means that the key file was written.
bool MakeUpdateKey(const std::string& file, std::string& publicBase64) {
    EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    BIO* bio = BIO_new(BIO_s_mem());
    unsigned char raw[32];
    std::size_t rawSize = sizeof raw;
    bool ok = pkey != nullptr && bio != nullptr &&
              PEM_write_bio_PrivateKey(bio, pkey, nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
              EVP_PKEY_get_raw_public_key(pkey, raw, &rawSize) == 1 && rawSize == 32;
    if (ok) {
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        ok = WriteFileReplacing(file, std::string_view(data, static_cast<std::size_t>(size)), true);
        OPENSSL_cleanse(data, static_cast<std::size_t>(size));
        publicBase64 = EncodeBase64(std::string_view(reinterpret_cast<const char*>(raw), rawSize));
    }
    BIO_free(bio);
    EVP_PKEY_free(pkey);
    return ok;
}

// Signs the file's SHA-256 together with its name and versions, not the content itself. On success
// line holds four fields: both versions, the name and the signature. On failure line is untouched
// and error says why.
bool SignUpdate(const std::string& keyFile, const std::string& file, int mainVer, int specialVer,
                std::string& line, std::string& error) {
    const std::string name = std::filesystem::path(file).filename().string();
    // IsPlainName comes first because it refuses an empty name, so name[0] exists. Only the last
    // part of the path is signed, so the folder does not matter.
    if (!IsPlainName(name, 64) || name[0] == '.' || name[0] == '-') {
        error =
            "the file name must be 1 to 64 letters, digits, '.', '-' or '_', not starting with '.' or '-'";
        return false;
    }
    const std::string sha = httpkit::Sha256File(file);
    std::string pem;
    if (sha.empty() || !ReadWholeFile(keyFile, pem, 64 * 1024)) {
        error = sha.empty() ? "cannot read " + file : "cannot read " + keyFile;
        return false;
    }
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* pkey = bio != nullptr ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    // The parsed key no longer needs the PEM text, so the private key's copy is wiped before the
    // signing, whether or not it parsed.
    OPENSSL_cleanse(pem.data(), pem.size());
    const std::string text = UpdateSignedText(mainVer, specialVer, name, sha);
    unsigned char signature[64];
    std::size_t size = sizeof signature;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 does its own hashing, so the digest argument must be null and the text goes in with
    // a single EVP_DigestSign call. Checking the key type first keeps out an RSA key, which would
    // not give the 64-byte signature.
    const bool ok = pkey != nullptr && EVP_PKEY_get_base_id(pkey) == EVP_PKEY_ED25519 && ctx != nullptr &&
                    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
                    EVP_DigestSign(ctx, signature, &size, reinterpret_cast<const unsigned char*>(text.data()),
                                   text.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    if (!ok) {
        error = keyFile + " is not an update key";
        return false;
    }
    line = std::to_string(mainVer) + ' ' + std::to_string(specialVer) + ' ' + name + ' ' +
           EncodeBase64(std::string_view(reinterpret_cast<const char*>(signature), size));
    return true;
}

} // namespace lobby
