// HTTP GET and download on libcurl: one easy handle per call, so any thread may call.

#include "platform/httpkit/HttpKit.h"

#include "platform/httpkit/HttpKitLocal.h"

#include <cstdio>
#include <curl/curl.h>
#include <filesystem>
#include <mutex>
#include <openssl/crypto.h>
#include <system_error>

namespace httpkit {

// Fetches a URL into memory or into a file with libcurl. Both entry points run the one-time
// library set-up, make their own handle, apply the common options and then block in the transfer
// while curl calls back into a sink on the caller's stack. The sinks enforce the size limits and
// record why they stopped, since curl itself would only report a write error. A download goes to a
// ".part" file that takes the final name only after complete success.
void GlobalSetUp() {
    static std::once_flag once;
    // Threads that arrive during the first call wait until it has finished, so none uses curl half
    // set up.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

// A long because curl_easy_setopt is variadic and reads this option as a long.
constexpr long MAX_REDIRECTS = 3;

struct Easy {
    CURL* handle = curl_easy_init();
    // curl writes here during the transfer, so the buffer lives in the same object as the handle.
    char error[CURL_ERROR_SIZE] = {};
    ~Easy() {
        if (handle != nullptr) {
            curl_easy_cleanup(handle);
        }
        // The TLS library's state of this thread goes with the transfer: a detached caller may still be
        // ending when the process does, and its state would then never be freed.
        OPENSSL_thread_stop();
    }
};

// What every transfer shares: the protocols, redirects, TLS checks and time-outs.
void SetCommonOptions(Easy& easy, const std::string& url, const std::string& caFile, long connectTimeoutMs) {
    CURL* h = easy.handle;
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, easy.error);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 requires the certificate to match the host name, on top of the chain check above.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // Without a file curl keeps its default certificate store.
    if (!caFile.empty()) {
        curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str());
    }
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs);
    // Keeps curl from using signals for time-outs, which would be unsafe with several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
}

std::string ErrorText(const Easy& easy, CURLcode code) {
    // The buffer holds the more specific message but may be empty, in which case the general text
    // for the code is used.
    if (easy.error[0] != '\0') {
        return easy.error;
    }
    return curl_easy_strerror(code);
}

struct MemorySink {
    std::string* body;
    std::size_t limit;
    bool overLimit = false;
};

std::size_t WriteToMemory(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<MemorySink*>(user);
    const std::size_t bytes = size * count;
    // The body never exceeds the limit, so the subtraction cannot wrap, whereas adding the sizes
    // might. With a limit of 10 and 8 bytes held, a block of 3 is refused; returning 0 for it
    // makes curl stop.
    if (bytes > sink->limit - sink->body->size()) {
        sink->overLimit = true;
        return 0;
    }
    sink->body->append(data, bytes);
    return bytes;
}

struct FileSink {
    std::FILE* file = nullptr;
    std::uint64_t written = 0;
    std::uint64_t limit = 0;
    bool overLimit = false;
    bool writeFailed = false;
    DownloadCallback* callback = nullptr;
    // -1 matches no percentage, so the first report goes out even at 0.
    int lastPercent = -1;
};

std::size_t WriteToFile(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<FileSink*>(user);
    const std::size_t bytes = size * count;
    if (bytes > sink->limit - sink->written) {
        sink->overLimit = true;
        return 0;
    }
    if (std::fwrite(data, 1, bytes, sink->file) != bytes) {
        sink->writeFailed = true;
        return 0;
    }
    sink->written += bytes;
    return bytes;
}

// curl calls this repeatedly during the transfer. The abort question is asked each time, but a
// percentage is passed on only when it changes: 300 of 400 bytes gives 75. While the total is
// unknown it stays 0. A non-zero return ends the transfer.
int DownloadProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto* sink = static_cast<FileSink*>(user);
    if (sink->callback == nullptr) {
        return 0;
    }
    bool abort = false;
    sink->callback->AbortCheck(abort);
    int percent = 0;
    if (total > 0 && now > 0) {
        percent = now >= total ? 100 : int(now * 100 / total);
    }
    if (percent != sink->lastPercent) {
        sink->lastPercent = percent;
        sink->callback->PercentDone(percent, abort);
    }
    return abort ? 1 : 0;
}

} // namespace

GetResult QuickGet(const std::string& url, std::string& body, const GetOptions& options) {
    GlobalSetUp();
    GetResult result;
    body.clear();
    Easy easy;
    if (easy.handle == nullptr) {
        result.error = "could not make a transfer handle";
        return result;
    }
    SetCommonOptions(easy, url, options.caFile, options.connectTimeoutMs);
    curl_easy_setopt(easy.handle, CURLOPT_TIMEOUT_MS, options.timeoutMs);
    // Lets curl refuse a body whose announced size is too large; the sink catches those that
    // announce none.
    curl_easy_setopt(easy.handle, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(options.maxBodyBytes));
    MemorySink sink{&body, options.maxBodyBytes};
    curl_easy_setopt(easy.handle, CURLOPT_WRITEFUNCTION, WriteToMemory);
    curl_easy_setopt(easy.handle, CURLOPT_WRITEDATA, &sink);

    const CURLcode code = curl_easy_perform(easy.handle);
    curl_easy_getinfo(easy.handle, CURLINFO_RESPONSE_CODE, &result.status);
    // Tested before the general error, because a stop by the sink reaches curl as a mere write
    // error.
    if (sink.overLimit || code == CURLE_FILESIZE_EXCEEDED) {
        result.error = "body larger than " + std::to_string(options.maxBodyBytes) + " bytes";
    } else if (code != CURLE_OK) {
        result.error = ErrorText(easy, code);
    } else if (result.status < 200 || result.status > 299) {
        result.error = "HTTP status " + std::to_string(result.status);
    } else {
        result.ok = true;
    }
    if (!result.ok) {
        body.clear();
    }
    return result;
}

bool Download(const std::string& url, const std::string& file, DownloadCallback* callback,
              const DownloadOptions& options) {
    GlobalSetUp();
    if (file.empty()) {
        return false;
    }
    const std::string partName = file + ".part";
    Easy easy;
    if (easy.handle == nullptr) {
        return false;
    }
    std::FILE* part = std::fopen(partName.c_str(), "wb");
    if (part == nullptr) {
        return false;
    }
    SetCommonOptions(easy, url, options.caFile, options.connectTimeoutMs);
    // Makes curl fail on statuses of 400 and above instead of saving the error page.
    curl_easy_setopt(easy.handle, CURLOPT_FAILONERROR, 1L);
    // There is no overall time limit; a transfer ends when it stays below this speed for the given
    // number of seconds.
    curl_easy_setopt(easy.handle, CURLOPT_LOW_SPEED_LIMIT, options.lowSpeedBytesPerSecond);
    curl_easy_setopt(easy.handle, CURLOPT_LOW_SPEED_TIME, options.lowSpeedTimeS);
    curl_easy_setopt(easy.handle, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(options.maxBytes));
    FileSink sink;
    sink.file = part;
    sink.limit = options.maxBytes;
    sink.callback = callback;
    curl_easy_setopt(easy.handle, CURLOPT_WRITEFUNCTION, WriteToFile);
    curl_easy_setopt(easy.handle, CURLOPT_WRITEDATA, &sink);
    // Progress calls are off by default, and without this DownloadProgress would never run.
    curl_easy_setopt(easy.handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy.handle, CURLOPT_XFERINFOFUNCTION, DownloadProgress);
    curl_easy_setopt(easy.handle, CURLOPT_XFERINFODATA, &sink);

    const CURLcode code = curl_easy_perform(easy.handle);
    long status = 0;
    curl_easy_getinfo(easy.handle, CURLINFO_RESPONSE_CODE, &status);
    bool ok = code == CURLE_OK && status >= 200 && status <= 299;
    // The close comes first in the expression so that it happens on failure too; it also flushes,
    // so a full disk may show up only here.
    ok = std::fclose(part) == 0 && ok;

    std::error_code error;
    // A body of unknown size or an empty one never reached 100 above. This last report can still
    // cancel the download.
    if (ok && callback != nullptr && sink.lastPercent != 100) {
        bool abort = false;
        callback->PercentDone(100, abort);
        ok = !abort;
    }
    if (ok) {
        // Runs after the close, so the final name never refers to a half-written file.
        std::filesystem::rename(partName, file, error);
        ok = !error;
    }
    if (!ok) {
        std::filesystem::remove(partName, error);
    }
    return ok;
}

} // namespace httpkit
