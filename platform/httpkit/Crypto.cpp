// RSA public keys from RSAKeyValue XML, OAEP encryption, Ed25519 checks and file hashes on OpenSSL.

#include "platform/httpkit/HttpKit.h"
#include "platform/httpkit/HttpKitLocal.h"

#include <cstdio>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <vector>

namespace httpkit {

namespace {

// Turns an RSA public key in XML into an OpenSSL key, encrypts short texts with it, checks Ed25519
// signatures and hashes files. An import runs in stages: the XML reader cuts out the two base64
// texts, the decoder makes bytes of them, the bytes become big numbers, and the numbers are
// range-checked before OpenSSL builds the key. Any failing stage ends the import with no key
// loaded, and encryption refuses to run without one. Failures are reported by false or an empty
// string.
constexpr int MIN_MODULUS_BITS = 2048;
constexpr int MAX_MODULUS_BITS = 4096;

struct BignumFree {
    void operator()(BIGNUM* n) const { BN_free(n); }
};
using Bignum = std::unique_ptr<BIGNUM, BignumFree>;

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

// Standard base64 with its padding; nothing else, not even blanks.
bool DecodeBase64(std::string_view text, std::vector<unsigned char>& out) {
    out.clear();
    // Refusing empty text also guarantees at least four characters, so the look at the last two
    // below stays in range.
    if (text.empty() || text.size() % 4 != 0) {
        return false;
    }
    std::size_t padding = 0;
    if (text.back() == '=') {
        padding = text[text.size() - 2] == '=' ? 2 : 1;
    }
    for (std::size_t i = 0; i < text.size(); i += 4) {
        unsigned value = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const std::size_t at = i + j;
            int digit = 0;
            // Only the last one or two places may be padding; an '=' anywhere earlier goes to
            // Base64Value and is refused as -1.
            if (at >= text.size() - padding) {
                if (text[at] != '=') {
                    return false;
                }
            } else {
                digit = Base64Value(text[at]);
                if (digit < 0) {
                    return false;
                }
            }
            // Four 6-bit digits make 24 bits: "AQAB" gives 0, 16, 0, 1, which is 0x010001, stored
            // as bytes 01 00 01.
            value = (value << 6) | unsigned(digit);
        }
        out.push_back((unsigned char)(value >> 16));
        out.push_back((unsigned char)(value >> 8));
        out.push_back((unsigned char)value);
    }
    // Padding digits counted as zero and produced zero bytes, which are dropped here: "AQ==" gives
    // 01 00 00 and keeps 01.
    out.resize(out.size() - padding);
    return true;
}

// A strict reader of <RSAKeyValue><Modulus>..</Modulus><Exponent>..</Exponent></RSAKeyValue>: the two
// children in either order, each once, no attributes, blanks only outside the elements' texts.
class KeyXmlReader {
public:
    explicit KeyXmlReader(std::string_view xml) : text_(xml) {}

    // The results are views into the caller's XML, not copies, so that text must outlive them. On
    // false they may be partly set.
    bool Read(std::string_view& modulus, std::string_view& exponent) {
        SkipBlanks();
        if (!Take("<RSAKeyValue>")) {
            return false;
        }
        bool haveModulus = false;
        bool haveExponent = false;
        // Two rounds with a repeat refused mean that success implies both children were seen, in
        // whichever order.
        for (int i = 0; i < 2; ++i) {
            SkipBlanks();
            if (Take("<Modulus>")) {
                if (haveModulus || !TextUntil("</Modulus>", modulus)) {
                    return false;
                }
                haveModulus = true;
            } else if (Take("<Exponent>")) {
                if (haveExponent || !TextUntil("</Exponent>", exponent)) {
                    return false;
                }
                haveExponent = true;
            } else {
                return false;
            }
        }
        SkipBlanks();
        if (!Take("</RSAKeyValue>")) {
            return false;
        }
        SkipBlanks();
        // Anything but blanks after the closing tag makes the whole text invalid.
        return at_ == text_.size();
    }

private:
    void SkipBlanks() {
        while (at_ < text_.size() && IsBlank(text_[at_])) {
            ++at_;
        }
    }

    bool Take(std::string_view token) {
        // At the end of the text substr yields an empty view, which matches no token; at_ never
        // passes the size, so substr cannot throw.
        if (text_.substr(at_, token.size()) != token) {
            return false;
        }
        at_ += token.size();
        return true;
    }

    bool TextUntil(std::string_view end, std::string_view& text) {
        // Takes whatever stands before the end tag, even nothing or other markup; DecodeBase64
        // rejects such content later.
        const std::size_t stop = text_.find(end, at_);
        if (stop == std::string_view::npos) {
            return false;
        }
        text = text_.substr(at_, stop - at_);
        at_ = stop + end.size();
        return true;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

// Reads the bytes with the most significant first, so 01 00 01 becomes 65537. Null when OpenSSL
// cannot allocate.
Bignum ToBignum(const std::vector<unsigned char>& bytes) {
    return Bignum(BN_bin2bn(bytes.data(), int(bytes.size()), nullptr));
}

} // namespace

// Defined ahead of the defaulted destructor and moves below, which need the complete type to
// destroy a held key.
struct RsaPublicKey::Key {
    Pkey pkey;
};

RsaPublicKey::RsaPublicKey() = default;
RsaPublicKey::~RsaPublicKey() = default;
RsaPublicKey::RsaPublicKey(RsaPublicKey&&) noexcept = default;
RsaPublicKey& RsaPublicKey::operator=(RsaPublicKey&&) noexcept = default;

bool RsaPublicKey::Import(std::string_view xml) {
    GlobalSetUp();
    // The old key goes first, so a failed import leaves the object unloaded instead of holding the
    // previous key.
    key_.reset();
    std::string_view modulusText;
    std::string_view exponentText;
    if (!KeyXmlReader(xml).Read(modulusText, exponentText)) {
        return false;
    }
    std::vector<unsigned char> modulusBytes;
    std::vector<unsigned char> exponentBytes;
    if (!DecodeBase64(modulusText, modulusBytes) || !DecodeBase64(exponentText, exponentBytes)) {
        return false;
    }
    Bignum modulus = ToBignum(modulusBytes);
    Bignum exponent = ToBignum(exponentBytes);
    if (!modulus || !exponent) {
        return false;
    }
    // Counts from the highest set bit, so leading zero bytes in the XML do not inflate the size.
    const int bits = BN_num_bits(modulus.get());
    if (bits < MIN_MODULUS_BITS || bits > MAX_MODULUS_BITS || !BN_is_odd(modulus.get())) {
        return false;
    }
    // An even exponent can have no matching private exponent, and an exponent of 1 would leave the
    // message unchanged.
    if (!BN_is_odd(exponent.get()) || BN_is_one(exponent.get()) ||
        BN_cmp(exponent.get(), modulus.get()) >= 0) {
        return false;
    }

    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    if (build == nullptr) {
        return false;
    }
    OSSL_PARAM* params = nullptr;
    if (OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, modulus.get()) == 1 &&
        OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, exponent.get()) == 1) {
        params = OSSL_PARAM_BLD_to_param(build);
    }
    // The finished parameters are an allocation of their own, so the builder can go on both paths.
    OSSL_PARAM_BLD_free(build);
    if (params == nullptr) {
        return false;
    }
    EVP_PKEY* made = nullptr;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1) {
        EVP_PKEY_fromdata(ctx.get(), &made, EVP_PKEY_PUBLIC_KEY, params);
    }
    OSSL_PARAM_free(params);
    // The result of the build is judged by this pointer, which stays null if any step above
    // failed.
    if (made == nullptr) {
        return false;
    }
    // The only place a key is stored, after every check, so IsLoaded means a complete import.
    key_ = std::make_unique<Key>();
    key_->pkey.reset(made);
    return true;
}

bool RsaPublicKey::IsLoaded() const {
    return key_ != nullptr;
}

bool RsaPublicKey::EncryptString(std::string_view text, std::string& outBase64) const {
    outBase64.clear();
    if (!key_) {
        return false;
    }
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key_->pkey.get(), nullptr));
    // OAEP with SHA-256 takes 66 bytes of the modulus size: a 2048-bit key carries at most 256 -
    // 66 = 190 bytes of text, and longer text fails below. The decrypting side must use SHA-256
    // for both the label hash and MGF1.
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) != 1) {
        return false;
    }
    const auto* input = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t size = 0;
    // With no output buffer the call only reports the room needed; the second call encrypts and
    // sets the real size.
    if (EVP_PKEY_encrypt(ctx.get(), nullptr, &size, input, text.size()) != 1) {
        return false;
    }
    std::vector<unsigned char> cipher(size);
    if (EVP_PKEY_encrypt(ctx.get(), cipher.data(), &size, input, text.size()) != 1) {
        return false;
    }
    // Four characters per started group of three bytes: 256 bytes give 4 * 86 = 344. The
    // terminating zero that EVP_EncodeBlock adds falls on the string's own terminator.
    std::string encoded(4 * ((size + 2) / 3), '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), cipher.data(), int(size));
    if (written < 0) {
        return false;
    }
    encoded.resize(std::size_t(written));
    outBase64 = std::move(encoded);
    return true;
}

bool VerifyEd25519(std::string_view publicKey, std::string_view message, std::string_view signature) {
    GlobalSetUp();
    if (publicKey.size() != 32 || signature.size() != 64) {
        return false;
    }
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                         reinterpret_cast<const unsigned char*>(publicKey.data()), 32));
    if (!key) {
        return false;
    }
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    if (md == nullptr) {
        return false;
    }
    // Ed25519 does its own hashing, so no digest is named and the message is passed in one call.
    // Only 1 means valid; 0 and negative results both count as failure.
    bool ok = EVP_DigestVerifyInit(md, nullptr, nullptr, nullptr, key.get()) == 1 &&
              EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                               reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(md);
    return ok;
}

std::string Sha256File(const std::string& path) {
    GlobalSetUp();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return {};
    }
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // A failure here skips the read loop but still reaches the clean-up, where freeing a null
    // context does nothing.
    bool ok = md != nullptr && EVP_DigestInit_ex(md, EVP_sha256(), nullptr) == 1;
    std::vector<unsigned char> buffer(64 * 1024);
    while (ok) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
        if (got > 0) {
            ok = EVP_DigestUpdate(md, buffer.data(), got) == 1;
        }
        // A short read is either the end or an error, and ferror tells them apart. A file of
        // exactly 64 KiB takes a second read that returns 0.
        if (got < buffer.size()) {
            ok = ok && !std::ferror(file);
            break;
        }
    }
    std::fclose(file);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ok = ok && EVP_DigestFinal_ex(md, digest, &length) == 1;
    EVP_MD_CTX_free(md);
    if (!ok) {
        return {};
    }
    static const char HEX[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, so 0xA5 becomes "a5"; a SHA-256 digest gives 64 characters.
        hex += HEX[digest[i] >> 4];
        hex += HEX[digest[i] & 15];
    }
    return hex;
}

} // namespace httpkit
