// Fuzz target: an RSAKeyValue XML text of a public key, then one encryption with the key it gave.
#include "platform/httpkit/HttpKit.h"
#include "tools/fuzzing/FuzzTarget.h"

namespace {

// Standard base64 of `size` bytes that make an odd number with its top bit set.
std::string OddNumberBase64(std::size_t size) {
    static const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // A fixed pattern (11, 48, 85 and so on) gives the same seeds on every run.
        bytes[i] = char((i * 37 + 11) & 0xFF);
    }
    // 0xC3 starts with a set bit, so the number has the full size * 8 bits. The lowest bit set
    // below makes it odd, as an RSA modulus is.
    bytes.front() = char(0xC3);
    bytes.back() = char(bytes.back() | 1);
    std::string text;
    // Three bytes become four characters. 256 bytes leave one over, so that text ends in "=="; 512
    // and 128 leave two and end in "=".
    for (std::size_t i = 0; i < size; i += 3) {
        unsigned value = unsigned((unsigned char)bytes[i]) << 16;
        value |= i + 1 < size ? unsigned((unsigned char)bytes[i + 1]) << 8 : 0;
        value |= i + 2 < size ? unsigned((unsigned char)bytes[i + 2]) : 0;
        text += ALPHABET[(value >> 18) & 63];
        text += ALPHABET[(value >> 12) & 63];
        text += i + 1 < size ? ALPHABET[(value >> 6) & 63] : '=';
        text += i + 2 < size ? ALPHABET[value & 63] : '=';
    }
    return text;
}

} // namespace

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    httpkit::RsaPublicKey key;
    // Encryption runs only with a key that Import accepted. The key is new for every input, so no
    // state carries over between runs.
    if (key.Import(std::string_view(reinterpret_cast<const char*>(data), size))) {
        std::string out;
        key.EncryptString("name", out);
    }
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    const std::string m2048 = OddNumberBase64(256);
    const std::string m4096 = OddNumberBase64(512);
    seeds.push_back({"key2048.xml",
                     "<RSAKeyValue><Modulus>" + m2048 + "</Modulus><Exponent>AQAB</Exponent></RSAKeyValue>"});
    // The exponent comes before the modulus here, with line breaks and blanks between the
    // elements.
    seeds.push_back({"key4096.xml", "\r\n<RSAKeyValue>\r\n  <Exponent>AQAB</Exponent>\r\n  <Modulus>" +
                                        m4096 + "</Modulus>\r\n</RSAKeyValue>\r\n"});
    seeds.push_back({"key1024.xml", "<RSAKeyValue><Modulus>" + OddNumberBase64(128) +
                                        "</Modulus><Exponent>Aw==</Exponent>"
                                        "</RSAKeyValue>"});
    // Repeats the modulus and has no exponent, so the reader meets a duplicate and a missing
    // element at once.
    seeds.push_back({"twomoduli.xml", "<RSAKeyValue><Modulus>" + m2048 + "</Modulus><Modulus>" + m2048 +
                                          "</Modulus></RSAKeyValue>"});
}
