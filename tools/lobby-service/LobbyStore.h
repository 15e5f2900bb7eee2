#pragma once
// The lobby service's data folder and its secrets: accounts with PBKDF2-SHA256 password hashes, the
// rooms, the two login key pairs, the demo logins of the first start, the ledger and the update key
// pairs. Every file the service writes over is written beside the old one and renamed over it; files
// with secrets get mode 0600.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lobby {

// Lobby sections of the money lobbies.
inline constexpr int PLAY_MONEY = 2;
inline constexpr int REAL_MONEY = 3;
const char* SectionName(int section);
// 2 for "PlayMoney", 3 for "RealMoney" (ignoring case), else -1.
int SectionOf(std::string_view name);

// Balances and bets: at most ten digits.
inline constexpr std::int64_t MAX_CENTS = INT64_C(9999999999);

// A decimal number of at most ten digits with an optional "-", within [low, high].
bool ReadInt(const std::string& text, std::int64_t low, std::int64_t high, std::int64_t& out);
// The lines of a text as their blank-separated fields (at most 16), each with its line number from 1;
// empty lines and lines starting with '#' are left out.
std::vector<std::pair<std::size_t, std::vector<std::string>>> Records(std::string_view text);

struct Account {
    std::string name;
    std::string hash; // hex
    std::string salt; // hex
    int iterations = 0;
    std::int64_t play = 0, real = 0; // cents
    std::string playLeague = "Bronze", realLeague = "Bronze";
    std::string currency = "EUR";
    bool server = false;

    std::int64_t& Balance(int section) { return section == REAL_MONEY ? real : play; }
};

// A salted PBKDF2-SHA256 hash of the password into the account.
void SetPassword(Account& account, std::string_view password, int iterations);
// The password hashed with the account's salt and compared in constant time.
bool CheckPassword(const Account& account, std::string_view password);

struct RoomConfig {
    std::string id; // 1 to 7 characters
    int section = PLAY_MONEY;
    std::string city, track, weather, league;
    std::int64_t bet = 0;            // cents
    std::string winTable = "Winner"; // "Winner" or "Top3"
    int minPlayers = 2, maxPlayers = 8;
};

// A name of an account, a room or a file part: 1 to `most` letters, digits, '-', '_' or '.'.
bool IsPlainName(std::string_view text, std::size_t most);

// Accounts.txt: one account a line, fields separated by blanks:
//   name iterations salt hash play real playLeague realLeague currency server(0/1)
// A bad line is skipped and reported in `errors`.
bool LoadAccounts(const std::string& file, std::vector<Account>& accounts, std::vector<std::string>& errors);
bool SaveAccounts(const std::string& file, const std::vector<Account>& accounts);
// Rooms.txt: Id Section City Track Weather League Bet WinTable MinPlayers MaxPlayers.
bool LoadRooms(const std::string& file, std::vector<RoomConfig>& rooms, std::vector<std::string>& errors);
bool SaveRooms(const std::string& file, const std::vector<RoomConfig>& rooms);

// Writes beside the file and renames it over the old one; mode 0600 when `secret`.
bool WriteFileReplacing(const std::string& file, std::string_view bytes, bool secret);
bool ReadWholeFile(const std::string& file, std::string& bytes, std::size_t most = 16u << 20);
// One line appended and flushed.
bool AppendLine(const std::string& file, std::string_view line);

// Random bytes from OpenSSL's source.
std::string RandomBytes(std::size_t count);
std::string Hex(std::string_view bytes);
// A version-4 UUID, 36 characters.
std::string NewSessionId();
// A password of 16 characters from the base64 alphabet without '+' and '/'.
std::string NewPassword();

// An RSA private key; decrypts what the client's RsaPublicKey encrypted (OAEP with SHA-256).
class RsaPrivateKey {
public:
    RsaPrivateKey();
    ~RsaPrivateKey();
    RsaPrivateKey(const RsaPrivateKey&) = delete;
    RsaPrivateKey& operator=(const RsaPrivateKey&) = delete;

    bool Generate(int bits);
    bool LoadPem(const std::string& file);
    bool SavePem(const std::string& file) const; // mode 0600
    // The public half as an RSAKeyValue text (base64 Modulus and Exponent).
    std::string PublicKeyValue() const;
    // `base64` of one ciphertext block into its text; false for anything else.
    bool Decrypt(std::string_view base64, std::string& text) const;

private:
    struct Key;
    std::unique_ptr<Key> key_;
};

// Update signing: an Ed25519 key pair in a PEM file (mode 0600) and the base64 of its raw public key.
bool MakeUpdateKey(const std::string& file, std::string& publicBase64);
// The Updates.txt line for a file: "MAINVER SPECIALVER NAME SIGNATURE", the signature (base64) over
// "KXUPDATE1\n<MainVer>\n<SpecialVer>\n<file name>\n<SHA-256 of the file, hex>\n".
bool SignUpdate(const std::string& keyFile, const std::string& file, int mainVer, int specialVer,
                std::string& line, std::string& error);
std::string UpdateSignedText(int mainVer, int specialVer, std::string_view name, std::string_view sha256Hex);

} // namespace lobby
