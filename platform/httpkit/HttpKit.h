#pragma once
// The HTTP and crypto kit: an HTTP GET into memory, a download into a file with progress and abort,
// RSA encryption with a public key given as an RSAKeyValue XML text, Ed25519 signature checks and the
// SHA-256 of a file. Only http and https are spoken, with at most 3 redirects, and TLS peers and host
// names are always verified. Every call may be made from any thread; the library's one-time set-up
// runs on the first call.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace httpkit {

struct GetOptions {
    // PEM file of the certificate authorities to trust in place of the system store (tests).
    std::string caFile;
    long connectTimeoutMs = 10000;
    // The whole request, from the connect to the last byte of the body.
    long timeoutMs = 30000;
    // A longer body fails the request.
    std::size_t maxBodyBytes = 4u << 20;
};

struct GetResult {
    // A 2xx status and the whole body.
    bool ok = false;
    // The last reply's HTTP status; 0 when none arrived.
    long status = 0;
    // Why the request failed, for the caller's log line; empty on success.
    std::string error;
};

// GET `url` into `body` (the bytes as they came; emptied first, and left empty on failure).
GetResult QuickGet(const std::string& url, std::string& body, const GetOptions& options = {});

// Called on the downloading thread while a download runs; setting `abort` stops it.
class DownloadCallback {
public:
    virtual ~DownloadCallback() = default;
    virtual void AbortCheck(bool& abort) { (void)abort; }
    // 0 to 100; 0 while the size is unknown.
    virtual void PercentDone(int percent, bool& abort) {
        (void)percent;
        (void)abort;
    }
};

struct DownloadOptions {
    std::string caFile;
    long connectTimeoutMs = 10000;
    // A larger body fails the download.
    std::uint64_t maxBytes = std::uint64_t(1) << 30;
    // Slower than this many bytes per second for lowSpeedTimeS seconds aborts the download.
    long lowSpeedBytesPerSecond = 1024;
    long lowSpeedTimeS = 30;
};

// Downloads `url` into `file`. The body is written to "<file>.part", which replaces `file` only after a
// whole transfer with a 2xx status. On any failure or abort the part file is removed and an older
// `file` is kept. `callback` may be null.
bool Download(const std::string& url, const std::string& file, DownloadCallback* callback,
              const DownloadOptions& options = {});

// An RSA public key read from an RSAKeyValue XML text (base64 Modulus and Exponent).
class RsaPublicKey {
public:
    RsaPublicKey();
    ~RsaPublicKey();
    RsaPublicKey(RsaPublicKey&&) noexcept;
    RsaPublicKey& operator=(RsaPublicKey&&) noexcept;
    RsaPublicKey(const RsaPublicKey&) = delete;
    RsaPublicKey& operator=(const RsaPublicKey&) = delete;

    // Exactly one Modulus (2048 to 4096 bits) and one Exponent (odd, at least 3) inside RSAKeyValue,
    // blanks only between elements. False, and no key held, for anything else.
    bool Import(std::string_view xml);
    bool IsLoaded() const;
    // RSA-OAEP with SHA-256 (hash and MGF1) of the text's bytes, written as standard base64. False when
    // no key is held or the text is too long for one block.
    bool EncryptString(std::string_view text, std::string& outBase64) const;

private:
    struct Key;
    std::unique_ptr<Key> key_;
};

// Checks an Ed25519 signature: a 32-byte raw public key and a 64-byte signature over `message`.
// False for any other size.
bool VerifyEd25519(std::string_view publicKey, std::string_view message, std::string_view signature);

// The SHA-256 of a file's bytes in lower-case hex, read in pieces; empty when it cannot be read.
std::string Sha256File(const std::string& path);

} // namespace httpkit
