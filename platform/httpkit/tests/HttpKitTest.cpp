// The kit's GET and download against the loopback server (https with a certificate made here), RSA
// encryption with a key pair made here, Ed25519 checks and file hashes.

#include "platform/httpkit/HttpKit.h"

#include "platform/httpkit/LoopbackHttpServer.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using httpkit::HttpRequest;
using httpkit::HttpResponse;
using httpkit::LoopbackHttpServer;

constexpr std::size_t MIB = 1024 * 1024;

// The base of the replies below: the content type and the fields that delay, cut or stall keep
// their defaults, so a handler sets just the one it needs.
HttpResponse Reply(int status, std::string body) {
    HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

// The body is there on purpose of the checks: a redirect that is not followed must still leave the
// caller's body empty, so "moved\n" would show up if QuickGet handed it over.
HttpResponse Redirect(int status, std::string location) {
    HttpResponse response = Reply(status, "moved\n");
    response.headers.emplace_back("Location", std::move(location));
    return response;
}

// Bytes that differ from place to place, so a lost or doubled piece shows; made once per size.
const std::string& Pattern(std::size_t size) {
    // Handlers call this on the server thread while the test thread calls it for the expected
    // bytes, so the map needs the lock.
    static std::mutex lock;
    static std::map<std::size_t, std::string> made;
    std::lock_guard<std::mutex> hold(lock);
    std::string& bytes = made[size];
    // A new entry starts empty and is filled here once; later calls find the size right and leave
    // the bytes alone. Size 0 needs no filling.
    if (bytes.size() != size) {
        bytes.resize(size);
        for (std::size_t i = 0; i < size; ++i) {
            // The i / 251 term breaks the period of 256 that i * 7 alone would have: at i = 0 the
            // byte is 0, at i = 256 it is (1792 + 1) & 0xFF = 1.
            bytes[i] = char((i * 7 + i / 251) & 0xFF);
        }
    }
    // The reference stays good after the lock is released: a std::map does not move its elements
    // when others are added, and a filled string is not changed again.
    return bytes;
}

// Gives an empty string for a file that cannot be opened, the same as for an empty one; tests that
// care about the difference ask fs::exists.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        return {};
    }
    // The stream was opened at its end, so tellg is the file's size; the seek back to 0 must come
    // before the read.
    std::string bytes(std::size_t(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), std::streamsize(bytes.size()));
    return bytes;
}

// Replaces what the file held. The stream is a temporary, so it is flushed and closed when the
// statement ends and the file can be read or hashed right after the call.
void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// A folder of the test's own, removed afterwards.
class TempFolder {
public:
    // The process id keeps test programs running side by side apart, the count keeps apart the
    // folders made within one process.
    TempFolder() {
        static int count = 0;
        path_ = fs::temp_directory_path() /
                ("httpkit-test-" + std::to_string(::getpid()) + "-" + std::to_string(++count));
        fs::create_directories(path_);
    }
    ~TempFolder() {
        // With an error code remove_all reports a failed removal instead of throwing, which in a
        // destructor would end the program.
        std::error_code error;
        fs::remove_all(path_, error);
    }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

// ---- GET

class HttpKitServerTest : public ::testing::Test {
protected:
    // Registers the routes and starts a server on a free port, anew for each test. The routes come
    // in groups: plain statuses, redirects, size limits, and replies that break off or stop.
    // DownloadTest builds on the same set.
    void SetUp() override {
        server.HandleGet("/ok", [](const HttpRequest&) { return Reply(200, "hello"); });
        server.HandleGet("/created", [](const HttpRequest&) { return Reply(201, "made"); });
        server.HandleGet("/failed", [](const HttpRequest&) { return Reply(500, "broken"); });
        server.HandleGet("/moved", [](const HttpRequest&) { return Redirect(301, "/ok"); });
        // These form one chain, /r0 to /r1 to /r2 to /r3 to /ok. Entering at /r1 takes three
        // redirects and at /r0 four, which puts the two entries on either side of the redirect
        // limit.
        server.HandleGet("/r1", [](const HttpRequest&) { return Redirect(302, "/r2"); });
        server.HandleGet("/r2", [](const HttpRequest&) { return Redirect(302, "/r3"); });
        server.HandleGet("/r3", [](const HttpRequest&) { return Redirect(302, "/ok"); });
        server.HandleGet("/r0", [](const HttpRequest&) { return Redirect(302, "/r1"); });
        // Redirects to another scheme must not be followed even though the first URL was http; the
        // tests expect the status to stay 302.
        server.HandleGet("/to-file",
                         [](const HttpRequest&) { return Redirect(302, "file:///etc/hostname"); });
        server.HandleGet("/to-ftp", [](const HttpRequest&) { return Redirect(302, "ftp://127.0.0.1:9/x"); });
        // Echoes the query as the server received it, without decoding, so "%20" comes back as
        // "%20".
        server.HandleGet("/query", [](const HttpRequest& request) { return Reply(200, request.query); });
        // This and /over are the two sides of the body limit expected with default options: 4 MiB
        // passes, one byte more fails.
        server.HandleGet("/max", [](const HttpRequest&) { return Reply(200, Pattern(4 * MIB)); });
        server.HandleGet("/over", [](const HttpRequest&) { return Reply(200, Pattern(4 * MIB + 1)); });
        // Chunked coding announces no total size, so the excess can be noticed only by counting
        // the bytes as they arrive.
        server.HandleGet("/chunked-over", [](const HttpRequest&) {
            HttpResponse response = Reply(200, Pattern(4 * MIB + 1));
            response.chunked = true;
            return response;
        });
        // 300 KiB in pieces of up to 64 KiB takes at least five chunks, so the client has to join
        // them.
        server.HandleGet("/chunked", [](const HttpRequest&) {
            HttpResponse response = Reply(200, Pattern(300 * 1024));
            response.chunked = true;
            return response;
        });
        // The status line arrives and then 40000 of 100000 bytes before the connection closes: a
        // 200 whose body is incomplete.
        server.HandleGet("/cut", [](const HttpRequest&) {
            HttpResponse response = Reply(200, Pattern(100000));
            response.cutAfterBytes = 40000;
            return response;
        });
        // Not even a status line is sent, so the client has to time out with status 0. The route
        // below differs in that the status and 1000 bytes arrive first.
        server.HandleGet("/stall", [](const HttpRequest&) {
            HttpResponse response;
            response.stall = true;
            return response;
        });
        server.HandleGet("/stall-mid-body", [](const HttpRequest&) {
            HttpResponse response = Reply(200, Pattern(100000));
            response.stallAfterBytes = 1000;
            return response;
        });
        // A fatal failure here keeps the test body from running, so no test talks to a server that
        // did not start.
        ASSERT_TRUE(server.Start()) << server.Error();
    }

    LoopbackHttpServer server;
};

// Each row gives the path, the expected result and the time allowed. A failure may still carry a
// status: 404 and 500 come from the server, 302 from a redirect that was not followed, and 200
// from a body that was too long, cut off or stalled. In each of these the body must be empty.
TEST_F(HttpKitServerTest, QuickGetSucceedsOnlyWithA2xxStatusAndTheWholeBody) {
    struct Case {
        const char* path;
        bool ok;
        long status;
        std::string body;
        // Short in the two stall rows, which can end only by running out of time; generous in the
        // others, so a slow machine does not fail them.
        long timeoutMs;
    };
    const Case cases[] = {
        {"/ok", true, 200, "hello", 30000},
        {"/created", true, 201, "made", 30000},
        {"/query?a=1&b=x%20y", true, 200, "a=1&b=x%20y", 30000},
        {"/missing", false, 404, "", 30000},
        {"/failed", false, 500, "", 30000},
        {"/moved", true, 200, "hello", 30000},
        {"/r1", true, 200, "hello", 30000}, // three redirects
        {"/r0", false, 302, "", 30000},     // four
        {"/to-file", false, 302, "", 30000},
        {"/to-ftp", false, 302, "", 30000},
        {"/max", true, 200, Pattern(4 * MIB), 30000},
        {"/over", false, 200, "", 30000},
        {"/chunked-over", false, 200, "", 30000},
        {"/chunked", true, 200, Pattern(300 * 1024), 30000},
        {"/cut", false, 200, "", 30000},
        {"/stall", false, 0, "", 100},
        {"/stall-mid-body", false, 200, "", 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        httpkit::GetOptions options;
        options.timeoutMs = c.timeoutMs;
        // Filled beforehand, so a failing call that left the caller's string untouched would be
        // caught.
        std::string body = "left over";
        const httpkit::GetResult result = httpkit::QuickGet(server.Url(c.path), body, options);
        EXPECT_EQ(result.ok, c.ok) << result.error;
        EXPECT_EQ(result.status, c.status);
        // Compared inside EXPECT_TRUE so that a mismatch prints the size and not megabytes of
        // pattern.
        EXPECT_TRUE(body == c.body) << body.size() << " bytes";
        // The error text and the flag must agree: empty on success, not empty on failure.
        EXPECT_EQ(result.error.empty(), c.ok) << result.error;
    }
}

TEST_F(HttpKitServerTest, QuickGetRefusesOtherSchemesAndAMissingServer) {
    // The first three have a scheme that is not http or https and the fourth has none. The last is
    // well formed and counts on nothing listening on port 1, so there it is the connection that
    // fails.
    const std::string urls[] = {"file:///etc/hostname", "ftp://127.0.0.1/", "gopher://127.0.0.1/",
                                "not a url", "http://127.0.0.1:1/"};
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        std::string body;
        const httpkit::GetResult result = httpkit::QuickGet(url, body);
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.error.empty());
        EXPECT_TRUE(body.empty());
    }
}

// Each thread asks for its own number and must get that number back, so a result that leaked from
// one call into another would lower the count.
TEST_F(HttpKitServerTest, QuickGetMayBeCalledFromManyThreadsAtOnce) {
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // i is captured by value because the loop goes on changing it; the rest may be captured by
        // reference since the threads are joined before those locals end.
        threads.emplace_back([&, i] {
            std::string body;
            const std::string query = std::to_string(i);
            if (httpkit::QuickGet(server.Url("/query?" + query), body).ok && body == query) {
                ++good;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(good, 8);
}

// ---- https

struct KeyFree {
    // Lets a unique_ptr own an OpenSSL key; unique_ptr does not call it for a null pointer.
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Cert = std::unique_ptr<X509, CertFree>;

// Adds one extension, with the value in the syntax of OpenSSL's configuration files, where a
// leading "critical," marks it critical. A failed ASSERT_NE returns from this function only; the
// caller carries on.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    // The context tells OpenSSL where computed values come from: "hash" is taken from the
    // subject's public key and "keyid" from the issuer's key identifier. So the subject's key must
    // already be set, and the issuer must already have its identifier.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    ASSERT_NE(extension, nullptr);
    // Position -1 appends. The certificate takes a copy, so the extension made here still has to
    // be freed.
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// With a null issuer the result is a self-signed authority, signed with its own key; otherwise it
// is a server certificate signed with issuerKey. A chain is therefore made from the top: the
// authority first, then the certificate that refers to it.
Cert MakeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, long serial) {
    Cert cert(X509_new());
    // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from an hour ago until an hour from now, so it can be used at once.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_set_pubkey(cert.get(), key);
    // This pointer belongs to the certificate, so the entry added below changes the certificate
    // directly and the name is not freed.
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName),
                               -1, -1, 0);
    // A self-signed certificate is its own signer, so its subject name has to be set before it is
    // copied as the issuer name.
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (issuer == nullptr) {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(cert.get(), signer, NID_basic_constraints, "CA:FALSE");
        AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
        AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        // A client that connects to an IP address looks for it among these entries. "localhost" is
        // not listed, and the test of the wrong name rests on that.
        AddExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1");
    }
    // Must stay last: the signature covers the names, the dates, the key and the extensions, and a
    // later change would make it invalid.
    X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256());
    return cert;
}

// Writes the certificate when there is one and the private key otherwise, so callers pass null for
// the one they do not want. The key is written without encryption.
std::string ToPem(X509* cert, EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (cert != nullptr) {
        PEM_write_bio_X509(bio, cert);
    } else {
        PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    }
    char* data = nullptr;
    // The data still belongs to the BIO, so it is copied into the string before the BIO is freed.
    const long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, std::size_t(size));
    BIO_free(bio);
    return pem;
}

// The server presents a certificate issued by an authority made here. The client succeeds only
// when it is given that authority's file and asks for the address in the certificate; each refusal
// below takes away one of the two.
TEST(HttpKitTls, HttpsIsAcceptedWithTheCaFileAndRefusedWithoutItOrForAnotherName) {
    Key caKey(EVP_EC_gen("P-256"));
    Key serverKey(EVP_EC_gen("P-256"));
    ASSERT_TRUE(caKey && serverKey);
    Cert ca = MakeCertificate(caKey.get(), "httpkit test authority", nullptr, nullptr, 1);
    Cert leaf = MakeCertificate(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(), 2);

    TempFolder folder;
    const fs::path caFile = folder.Path() / "ca.pem";
    // Only the authority goes to the client. The server certificate reaches it in the handshake
    // and is checked against this file.
    WriteFile(caFile, ToPem(ca.get(), nullptr));

    httpkit::LoopbackHttpServerOptions options;
    options.tlsCertificatePem = ToPem(leaf.get(), nullptr);
    options.tlsPrivateKeyPem = ToPem(nullptr, serverKey.get());
    LoopbackHttpServer server(options);
    server.HandleGet("/secret", [](const HttpRequest&) { return Reply(200, "over tls"); });
    ASSERT_TRUE(server.Start()) << server.Error();
    // Searching backwards from position 0 can match only at the very start, so this tests the
    // prefix.
    ASSERT_EQ(server.Url("/").rfind("https://", 0), 0u);

    httpkit::GetOptions trusted;
    trusted.caFile = caFile.string();
    std::string body;
    httpkit::GetResult result = httpkit::QuickGet(server.Url("/secret"), body, trusted);
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(body, "over tls");

    // The same request without the file: the authority is unknown to the system. The body still
    // holds "over tls" from the call before, so this also shows that a failure empties it.
    result = httpkit::QuickGet(server.Url("/secret"), body);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.empty());
    EXPECT_TRUE(body.empty());

    // The certificate names 127.0.0.1 only.
    const std::string otherName = "https://localhost:" + std::to_string(server.Port()) + "/secret";
    result = httpkit::QuickGet(otherName, body, trusted);
    EXPECT_FALSE(result.ok);

    // A download checks the peer too.
    const fs::path file = folder.Path() / "secret.txt";
    httpkit::DownloadOptions download;
    // The options still lack the authority here, so this must fail and leave no file; the same
    // call passes once caFile is set.
    EXPECT_FALSE(httpkit::Download(server.Url("/secret"), file.string(), nullptr, download));
    EXPECT_FALSE(fs::exists(file));
    download.caFile = caFile.string();
    EXPECT_TRUE(httpkit::Download(server.Url("/secret"), file.string(), nullptr, download));
    EXPECT_EQ(ReadFile(file), "over tls");
}

// ---- Download

// Records the calls and where they ran; aborts once the percent reaches `abortAt`, from the percent
// call or from the abort check.
class RecordingCallback : public httpkit::DownloadCallback {
public:
    // Leaves `abort` alone unless it wants to stop. The check may come before the first percent,
    // so the list is tested for being empty before back() is used.
    void AbortCheck(bool& abort) override {
        Note();
        ++abortChecks;
        if (abortInCheck && !percents.empty() && percents.back() >= abortAt) {
            abort = true;
        }
    }
    void PercentDone(int percent, bool& abort) override {
        Note();
        // Recorded before the decision, so the percent that caused an abort is the last in the
        // list.
        percents.push_back(percent);
        if (!abortInCheck && percent >= abortAt) {
            abort = true;
        }
    }

    // Set by the worker before the download begins. Left unset, it equals the id of no running
    // thread, and any call would count as coming from another thread.
    std::thread::id expectedThread;
    bool otherThread = false;
    std::vector<int> percents;
    int abortChecks = 0;
    // Above 100, so a callback left as it is does not abort.
    int abortAt = 1000;
    // Picks which of the two calls asks for the abort; the other then only records.
    bool abortInCheck = false;

private:
    // Once set, the flag stays set, so one stray call is enough to show.
    void Note() { otherThread = otherThread || std::this_thread::get_id() != expectedThread; }
};

// Runs the download on a worker of its own, as the updater does.
bool DownloadOnWorker(const std::string& url, const fs::path& file, RecordingCallback& callback,
                      const httpkit::DownloadOptions& options = {}) {
    bool ok = false;
    std::thread worker([&] {
        callback.expectedThread = std::this_thread::get_id();
        ok = httpkit::Download(url, file.string(), &callback, options);
    });
    // Joining before the return keeps the captured references valid and lets the caller read `ok`
    // and the callback's plain fields without a lock.
    worker.join();
    return ok;
}

// Adds the larger bodies and a folder for the result. The tests look for two paths: the final
// file, and the ".part" name beside it that must be gone after success and failure alike.
class DownloadTest : public HttpKitServerTest {
protected:
    void SetUp() override {
        HttpKitServerTest::SetUp();
        server.HandleGet("/three", [](const HttpRequest&) { return Reply(200, Pattern(3 * MIB)); });
        server.HandleGet("/three-held", [](const HttpRequest&) {
            HttpResponse response = Reply(200, Pattern(3 * MIB));
            // Sends 1.5 of 3 MiB and then holds the connection. The percent can pass 33 but not
            // reach 100, so the download cannot finish before an abort takes effect.
            response.stallAfterBytes = 3 * MIB / 2;
            return response;
        });
        file = folder.Path() / "update.bin";
        part = folder.Path() / "update.bin.part";
    }

    TempFolder folder;
    fs::path file;
    fs::path part;
};

// The percents must rise strictly, so no value is reported twice. The same target path then serves
// two more downloads, which must replace the file already there.
TEST_F(DownloadTest, ThreeMiBArriveWithThePercentRisingFrom0To100OnTheDownloadingThread) {
    RecordingCallback callback;
    ASSERT_TRUE(DownloadOnWorker(server.Url("/three"), file, callback));
    EXPECT_TRUE(ReadFile(file) == Pattern(3 * MIB));
    EXPECT_FALSE(fs::exists(part));
    EXPECT_FALSE(callback.otherThread);
    EXPECT_GT(callback.abortChecks, 0);
    ASSERT_GE(callback.percents.size(), 2u);
    EXPECT_EQ(callback.percents.front(), 0);
    EXPECT_EQ(callback.percents.back(), 100);
    for (std::size_t i = 1; i < callback.percents.size(); ++i) {
        EXPECT_LT(callback.percents[i - 1], callback.percents[i]);
    }

    // A second download replaces the file; no callback is needed.
    server.HandleGet("/small", [](const HttpRequest&) { return Reply(200, "small"); });
    EXPECT_TRUE(httpkit::Download(server.Url("/small"), file.string(), nullptr));
    EXPECT_EQ(ReadFile(file), "small");

    // A size the server does not give: 0 until the end.
    RecordingCallback unknown;
    ASSERT_TRUE(DownloadOnWorker(server.Url("/chunked"), file, unknown));
    EXPECT_TRUE(ReadFile(file) == Pattern(300 * 1024));
    // Without a total there is nothing to compute a percent from, so the list must be exactly one
    // 0 at the start and one 100 at the end.
    EXPECT_EQ(unknown.percents, (std::vector<int>{0, 100}));
}

TEST_F(DownloadTest, AnAbortAfter1MiBFailsAndLeavesNeitherTheFileNorThePartFile) {
    for (const bool inCheck : {false, true}) {
        SCOPED_TRACE(inCheck ? "abort check" : "percent done");
        RecordingCallback callback;
        // One of three MiB is 33 percent, so the abort is asked for after about 1 MiB.
        callback.abortAt = 33;
        callback.abortInCheck = inCheck;
        EXPECT_FALSE(DownloadOnWorker(server.Url("/three-held"), file, callback));
        EXPECT_FALSE(fs::exists(file));
        EXPECT_FALSE(fs::exists(part));
        ASSERT_FALSE(callback.percents.empty());
        EXPECT_GE(callback.percents.back(), 33);
        // The reply stops at half its length, so a value of 100 would mean completion was reported
        // for a download that failed.
        EXPECT_LT(callback.percents.back(), 100);
        EXPECT_FALSE(callback.otherThread);
    }
}

// The first four rows fail because of the reply and have a limit of 1 GiB that plays no part. The
// last two exceed the limit: 3 MiB against 2 MiB with the size announced, and 300 KiB against 100
// KiB in chunks without a size.
TEST_F(DownloadTest, AFailedDownloadKeepsTheOlderFileAndRemovesThePartFile) {
    struct Case {
        const char* path;
        std::uint64_t maxBytes;
    };
    const Case cases[] = {
        {"/missing", 1u << 30}, {"/failed", 1u << 30}, {"/cut", 1u << 30},
        {"/to-file", 1u << 30}, {"/three", 2 * MIB},   {"/chunked", 100 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Written anew for each row, so every round starts with an older file to lose.
        WriteFile(file, "older");
        httpkit::DownloadOptions options;
        options.maxBytes = c.maxBytes;
        RecordingCallback callback;
        EXPECT_FALSE(DownloadOnWorker(server.Url(c.path), file, callback, options));
        EXPECT_EQ(ReadFile(file), "older");
        EXPECT_FALSE(fs::exists(part));
    }
    // /ok itself can be fetched, so these two fail because of the target: a folder that does not
    // exist and an empty path.
    EXPECT_FALSE(httpkit::Download(server.Url("/ok"), (folder.Path() / "no-folder" / "f").string(), nullptr));
    EXPECT_FALSE(httpkit::Download(server.Url("/ok"), "", nullptr));
}

// ---- RSA

std::string Base64(const std::vector<unsigned char>& bytes) {
    // Four characters for each started group of three bytes, plus one for the zero that
    // EVP_EncodeBlock appends and the resize below drops. 256 bytes make 86 groups, so 344
    // characters and a buffer of 345.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int size =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(), int(bytes.size()));
    text.resize(std::size_t(size));
    return text;
}

// The inverse of Base64 for the ciphertext checks; text that cannot be decoded gives an empty
// vector.
std::vector<unsigned char> FromBase64(const std::string& text) {
    std::vector<unsigned char> bytes(text.size());
    const int size =
        EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    if (size < 0) {
        return {};
    }
    std::size_t padding = 0;
    // EVP_DecodeBlock counts padding as decoded zero bytes. "AQ==" gives a size of 3, and the two
    // '=' bring it down to the one real byte.
    for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) {
        ++padding;
    }
    bytes.resize(std::size_t(size) - padding);
    return bytes;
}

// The shortest form, without leading zero bytes: 65537 becomes 01 00 01, which is "AQAB" in
// base64.
std::vector<unsigned char> BigEndian(const BIGNUM* n) {
    std::vector<unsigned char> bytes(std::size_t(BN_num_bytes(n)));
    BN_bn2bin(n, bytes.data());
    return bytes;
}

// The key keeps the private half for Decrypt; the two texts are the public half that goes into the
// XML.
struct RsaPair {
    Key key;
    std::string modulus;  // base64
    std::string exponent; // base64
};

RsaPair MakeRsa(unsigned bits) {
    RsaPair pair;
    pair.key.reset(EVP_RSA_gen(bits));
    // Passed as null, so OpenSSL allocates both numbers and they have to be freed here.
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    EVP_PKEY_get_bn_param(pair.key.get(), OSSL_PKEY_PARAM_RSA_N, &n);
    EVP_PKEY_get_bn_param(pair.key.get(), OSSL_PKEY_PARAM_RSA_E, &e);
    pair.modulus = Base64(BigEndian(n));
    pair.exponent = Base64(BigEndian(e));
    BN_free(n);
    BN_free(e);
    return pair;
}

// Inserts both texts unchecked, which lets the refusal cases pass in broken base64 and unsuitable
// numbers.
std::string KeyXml(const std::string& modulus, const std::string& exponent) {
    return "<RSAKeyValue><Modulus>" + modulus + "</Modulus><Exponent>" + exponent +
           "</Exponent></RSAKeyValue>";
}

// Has to match the encrypting side exactly: OAEP padding with SHA-256 both as its hash and within
// MGF1. The padding is set first because OpenSSL takes the two hash settings only for OAEP.
std::string Decrypt(EVP_PKEY* key, const std::vector<unsigned char>& cipher) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    std::string plain;
    std::size_t size = 0;
    if (EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) == 1 &&
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) == 1 &&
        EVP_PKEY_decrypt(ctx, nullptr, &size, cipher.data(), cipher.size()) == 1) {
        // The first call gives only an upper bound for the length; the second sets the real one,
        // to which the text is then cut.
        plain.resize(size);
        if (EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char*>(plain.data()), &size, cipher.data(),
                             cipher.size()) == 1) {
            plain.resize(size);
        } else {
            // An empty text is a valid result, so a failed decryption needs a mark of its own.
            plain = "<decrypt failed>";
        }
    }
    EVP_PKEY_CTX_free(ctx);
    return plain;
}

// Encryption is checked with the private key and not against a fixed text, as OAEP is randomized
// and gives another ciphertext each time.
TEST(RsaPublicKeyTest, TextEncryptedWithTheImportedKeyIsDecryptedByItsPrivateKey) {
    const RsaPair pair = MakeRsa(2048);
    httpkit::RsaPublicKey key;
    std::string out = "stale";
    EXPECT_FALSE(key.EncryptString("x", out)) << "no key yet";
    EXPECT_TRUE(out.empty());

    // The second layout has the elements in the other order with blanks and line breaks around
    // them; both must import as the same key.
    const std::string layouts[] = {
        KeyXml(pair.modulus, pair.exponent),
        "\r\n <RSAKeyValue>\n\t<Exponent>" + pair.exponent + "</Exponent>\r\n  <Modulus>" + pair.modulus +
            "</Modulus>\n</RSAKeyValue>\n",
    };
    for (const std::string& xml : layouts) {
        ASSERT_TRUE(key.Import(xml));
        EXPECT_TRUE(key.IsLoaded());
        // A byte that is neither ASCII nor valid UTF-8 here must pass unchanged, an empty text is
        // allowed, and 190 bytes is the longest that fits a 2048-bit key.
        for (const std::string& text :
             {std::string("player \xE9 name"), std::string(), std::string(190, 'p')}) {
            ASSERT_TRUE(key.EncryptString(text, out));
            const std::vector<unsigned char> cipher = FromBase64(out);
            EXPECT_EQ(cipher.size(), 256u);
            EXPECT_EQ(Base64(cipher), out) << "standard base64 without line breaks";
            EXPECT_EQ(Decrypt(pair.key.get(), cipher), text);
        }
        // OAEP with SHA-256 holds at most 256 - 66 bytes.
        EXPECT_FALSE(key.EncryptString(std::string(191, 'p'), out));
    }
    // A refused import drops the key held before.
    EXPECT_FALSE(key.Import("<RSAKeyValue/>"));
    EXPECT_FALSE(key.IsLoaded());
    EXPECT_FALSE(key.EncryptString("x", out));
}

// Import must refuse each of these texts and hold no key afterwards. The accepted 4096-bit key
// shows the upper size limit from its permitted side.
TEST(RsaPublicKeyTest, ImportRefusesKeysOutsideTheStrictForm) {
    const RsaPair good = MakeRsa(2048);
    const RsaPair small = MakeRsa(1024);
    // Odd moduli of exactly 4096 and 4097 bits: the size is all Import looks at.
    std::vector<unsigned char> bits4096(512, 0xFF);
    std::vector<unsigned char> bits4097(513, 0xFF);
    // The top byte now adds a single bit: 1 + 512 * 8 = 4097.
    bits4097[0] = 0x01;
    const std::string m = good.modulus;
    const std::string e = good.exponent;
    EXPECT_TRUE(httpkit::RsaPublicKey().Import(KeyXml(Base64(bits4096), e)));

    struct Case {
        const char* name;
        std::string xml;
    };
    // Most rows change one thing in an otherwise good key. In base64 the exponents read: "AQAA" is
    // 65536, which is even, and "AQ==" is 1. Bytes of 0xFE leave the lowest bit of the modulus
    // clear, so it is even at a permitted size.
    const Case cases[] = {
        {"1024-bit", KeyXml(small.modulus, small.exponent)},
        {"4097-bit", KeyXml(Base64(bits4097), e)},
        {"no Exponent", "<RSAKeyValue><Modulus>" + m + "</Modulus></RSAKeyValue>"},
        {"no Modulus", "<RSAKeyValue><Exponent>" + e + "</Exponent></RSAKeyValue>"},
        {"two Moduli", "<RSAKeyValue><Modulus>" + m + "</Modulus><Modulus>" + m + "</Modulus><Exponent>" + e +
                           "</Exponent></RSAKeyValue>"},
        {"two Exponents", "<RSAKeyValue><Modulus>" + m + "</Modulus><Exponent>" + e +
                              "</Exponent><Exponent>" + e + "</Exponent></RSAKeyValue>"},
        {"text after the end", KeyXml(m, e) + "x"},
        {"a second key after the end", KeyXml(m, e) + KeyXml(m, e)},
        {"text before", "x" + KeyXml(m, e)},
        {"text between elements",
         "<RSAKeyValue>x<Modulus>" + m + "</Modulus><Exponent>" + e + "</Exponent></RSAKeyValue>"},
        {"bad base64", KeyXml(m.substr(0, 100) + "*" + m.substr(101), e)},
        {"base64 without padding", KeyXml(m, "AQAB=")},
        {"blank inside base64", KeyXml(m.substr(0, 100) + " " + m.substr(100), e)},
        {"even exponent", KeyXml(m, "AQAA")},
        {"exponent 1", KeyXml(m, "AQ==")},
        {"empty exponent", KeyXml(m, "")},
        {"exponent above the modulus", KeyXml(m, Base64(bits4096))},
        {"even modulus", KeyXml(Base64(std::vector<unsigned char>(256, 0xFE)), e)},
        {"attribute",
         "<RSAKeyValue a=\"1\"><Modulus>" + m + "</Modulus><Exponent>" + e + "</Exponent></RSAKeyValue>"},
        {"other element", "<RSAKeyValue><Modulus>" + m + "</Modulus><P>" + e + "</P><Exponent>" + e +
                              "</Exponent></RSAKeyValue>"},
        {"other case",
         "<rsakeyvalue><Modulus>" + m + "</Modulus><Exponent>" + e + "</Exponent></rsakeyvalue>"},
        {"unclosed", "<RSAKeyValue><Modulus>" + m + "</Modulus><Exponent>" + e + "</Exponent>"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each row, so no key from an earlier import can affect IsLoaded.
        httpkit::RsaPublicKey key;
        EXPECT_FALSE(key.Import(c.xml));
        EXPECT_FALSE(key.IsLoaded());
    }
}

// ---- Ed25519 and SHA-256

struct Ed25519Pair {
    Key key;
    // The 32 raw bytes, neither PEM nor base64; this is the form VerifyEd25519 is given.
    std::string publicKey;
};

Ed25519Pair MakeEd25519() {
    Ed25519Pair pair;
    pair.key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    // Holds the room in the buffer on entry and the bytes written on return.
    std::size_t size = 32;
    pair.publicKey.resize(size);
    EVP_PKEY_get_raw_public_key(pair.key.get(), reinterpret_cast<unsigned char*>(pair.publicKey.data()),
                                &size);
    return pair;
}

std::string Sign(EVP_PKEY* key, const std::string& message) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::string signature(64, '\0');
    std::size_t size = signature.size();
    // Ed25519 does its own hashing, so no digest is named, and OpenSSL signs the whole message in
    // one call rather than piece by piece.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &size,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(ctx);
    return signature;
}

// Each failing row differs from the good one in one argument. The lengths count too: a key of 31
// bytes and signatures of 63 and 65 bytes must be refused, the last although its first 64 bytes
// are right.
TEST(Ed25519Test, OnlyTheSignatureOfThisMessageByThisKeyIsGood) {
    const Ed25519Pair pair = MakeEd25519();
    const Ed25519Pair other = MakeEd25519();
    const std::string message = "update list 3\n" + Pattern(5000);
    const std::string signature = Sign(pair.key.get(), message);

    std::string flippedMessage = message;
    flippedMessage[1234] ^= 0x10;
    std::string flippedSignature = signature;
    flippedSignature[40] ^= 0x01;

    struct Case {
        const char* name;
        std::string publicKey;
        std::string message;
        std::string signature;
        bool good;
    };
    const Case cases[] = {
        {"good", pair.publicKey, message, signature, true},
        {"flipped bit in the message", pair.publicKey, flippedMessage, signature, false},
        {"flipped bit in the signature", pair.publicKey, message, flippedSignature, false},
        {"another key", other.publicKey, message, signature, false},
        {"short key", pair.publicKey.substr(1), message, signature, false},
        {"short signature", pair.publicKey, message, signature.substr(1), false},
        {"long signature", pair.publicKey, message, signature + "x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(httpkit::VerifyEd25519(c.publicKey, c.message, c.signature), c.good);
    }
}

// The big file has 204817 bytes, and its expected hash is computed in memory, so reading the file
// in pieces must give the same result as hashing it at once.
TEST(Sha256FileTest, HashesFilesOfAnySizeAndGivesNothingForWhatCannotBeRead) {
    TempFolder folder;
    WriteFile(folder.Path() / "abc", "abc");
    WriteFile(folder.Path() / "empty", "");
    const std::string big = Pattern(200 * 1024 + 17);
    WriteFile(folder.Path() / "big", big);
    unsigned char digest[32];
    EVP_Digest(big.data(), big.size(), digest, nullptr, EVP_sha256(), nullptr);
    std::string bigHex;
    for (unsigned char byte : digest) {
        static const char HEX[] = "0123456789abcdef";
        // High half first, in lower case: 0xBA gives 'b' (11) and then 'a' (10).
        bigHex += HEX[byte >> 4];
        bigHex += HEX[byte & 15];
    }

    EXPECT_EQ(httpkit::Sha256File((folder.Path() / "abc").string()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // An empty file has a hash of its own, so it can be told from a file that could not be read,
    // which gives an empty string.
    EXPECT_EQ(httpkit::Sha256File((folder.Path() / "empty").string()),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(httpkit::Sha256File((folder.Path() / "big").string()), bigHex);
    EXPECT_EQ(httpkit::Sha256File((folder.Path() / "missing").string()), "");
    EXPECT_EQ(httpkit::Sha256File(folder.Path().string()), "") << "a folder";
}

} // namespace
