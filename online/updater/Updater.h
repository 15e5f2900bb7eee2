#pragma once
// The update check and the self-updater. UpdateCheckClient asks the service's update page which
// updates exist and keeps those that fit this build and carry a signature; DownloadUpdates fetches them
// on a detached worker into "Updates\" below WritePath, each checked against the build's Ed25519 key
// before it counts; the install step writes "Updater.bat", a shell script that waits for this process
// to end, checks every file's SHA-256 again, runs each, removes it and starts the program again.
// Main thread, except the download worker, which shares only UpdateProgress and its own copy of the
// list.

#include "core/EngineString.h"
#include "core/web/WebRequestClient.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// One update of the reply that fits this build.
struct UpdateEntry {
    WString url;
    WString fileName; // the URL's last segment
    std::int32_t mainVer = 0;
    std::int32_t specialVer = 0;
    std::string signature; // 64 raw bytes
};

class UpdateCheckClient : public WebRequestClient {
public:
    // A file name is 1 to this many characters.
    static constexpr std::size_t MAX_FILE_NAME = 64;
    // At most this many updates are kept; later ones are dropped, logged.
    static constexpr std::size_t MAX_UPDATES = 64;

    // `keyBase64`: the base64 of the 32-byte Ed25519 public key updates are signed with; without a
    // usable key no update is offered. Becomes TheUpdateCheckClient.
    UpdateCheckClient(std::int32_t mainVersion, std::int32_t specialVersion, const WString& keyBase64);
    ~UpdateCheckClient() override;

    void OnStartElement(const char* name, const char** attributes) override;
    void OnEndElement(const char* name) override;
    void AddUpdate(const XmlElementFrame& frame);

    // The URLs of `updates`, in the reply's order; never cleared.
    std::vector<WString> urls;
    std::vector<UpdateEntry> updates;
    std::int32_t mainVersion = 0;
    std::int32_t specialVersion = 0;
    std::string publicKey; // 32 raw bytes, or empty
};

// The client the lobby page made; null before it.
extern UpdateCheckClient* TheUpdateCheckClient;
// No client, or one without updates.
bool NoUpdatePending();

// The file name an update URL gives: its text after the last '/' (the whole URL without one), when
// that is 1 to 64 letters, digits, '.', '-' or '_' and starts with neither '.' nor '-'; else empty.
WString UpdateFileName(const WString& url);
// "KXUPDATE1\n<MainVer>\n<SpecialVer>\n<file name>\n<SHA-256 hex>\n", the text a signature covers.
std::string UpdateSignedText(std::int32_t mainVer, std::int32_t specialVer, const WString& fileName,
                             const std::string& sha256Hex);

// The values the main thread, the download worker and the transfer's callbacks share.
struct UpdateProgressValues {
    // 0 to 1 while downloading, exactly 1 after a whole checked run, exactly -1 after a failure.
    std::atomic<float> progress{0.0f};
    std::atomic<float> completed{0.0f};
    std::atomic<float> perFile{0.0f};
    std::atomic<bool> cancel{false};
    std::atomic<bool> running{false};
};
UpdateProgressValues& UpdateProgress();

// One checked file of the last whole run.
struct CheckedUpdate {
    WString fileName;
    std::string sha256Hex;
};
// The files of the last whole, checked run (progress exactly 1); empty otherwise.
std::vector<CheckedUpdate> CheckedUpdates();

// The folder updates go to: "Updates\" below WritePath.
WString UpdatesFolder();
// Starts the download of the client's updates on a detached worker (priority 0.5); false, logged, when
// one is running or no thread starts.
bool StartUpdateDownload();
// The worker's body: the run over `updates` with `publicKey`. Returns 0.
int DownloadUpdates(const std::vector<UpdateEntry>& updates, const std::string& publicKey);

// What the install script needs.
struct UpdaterScript {
    std::string scriptPath;  // host path of the script
    std::string updatesPath; // host folder of the files
    std::string logPath;     // host path of Updater.log
    std::string programPath; // host path of the program to start afterwards
    long processId = 0;      // the process to wait for and end
    int waitTenths = 100;    // how long to wait for it, in tenths of a second
    std::vector<CheckedUpdate> files;
};
// Writes the script (mode 0700, replacing an older one); false when it cannot be written.
bool WriteUpdaterScript(const UpdaterScript& script);
// The install step: after a whole checked run writes "Updater.bat" below WritePath, names it as the
// command after shutdown and stops the engine; else logs and does nothing. True when it ran.
bool InstallUpdates();
