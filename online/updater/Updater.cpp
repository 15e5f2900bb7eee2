/*
 * Turns the service's update reply into a list of updates, downloads them on a worker thread and
 * hands the checked files to a shell script that outlives the game. The XML callbacks fill the
 * client, StartUpdateDownload copies its list into a job, and DownloadUpdates fetches and verifies
 * file by file, publishing the checked list only when the whole run succeeds. InstallUpdates needs
 * that list, so it has to follow a finished run. Two things cross threads: the atomic values of
 * UpdateProgress and the checked list behind its mutex.
 */
#include "online/updater/Updater.h"

#include "core/Engine.h"
#include "core/Logger.h"
#include "core/Thread.h"
#include "core/VarTree.h"
#include "core/files/FileWriteStream.h"
#include "platform/httpkit/HttpKit.h"
#include "platform/win32/CodePage.h"
#include "platform/win32/Files.h"
#include "platform/win32/Process.h"
#include "ui/Base64.h"

#include <filesystem>
#include <fstream>
#include <mutex>

UpdateCheckClient* TheUpdateCheckClient = nullptr;

namespace {

const XmlMessage<UpdateCheckClient> MESSAGES[] = {
    {u"OnSplitterUpdate", u"OnSplitterUpdate", &UpdateCheckClient::AddUpdate},
    {u"OnSplitterLogin", u"OnSplitterLogin", nullptr},
};

bool IsNameCharacter(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' ||
           c == u'-' || c == u'_';
}

std::string Bytes(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Guards CheckedList, which the worker replaces while the main thread may copy it. Both are
// function statics, so they exist from their first use whatever the order of static
// initialisation.
std::mutex& CheckedLock() {
    static std::mutex lock;
    return lock;
}

std::vector<CheckedUpdate>& CheckedList() {
    static std::vector<CheckedUpdate> list;
    return list;
}

std::string HostPath(const WString& enginePath) {
    return win32::MapPath(enginePath);
}

void RemoveFiles(const std::vector<WString>& paths) {
    for (const WString& path : paths) {
        win32::DeleteFileW(path.c_str());
    }
}

// The shell's single-quoted form of a text.
std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        // Inside single quotes the shell gives no character but the quote a meaning, so each quote
        // closes the text, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// The worker's own copy of the run.
struct DownloadJob {
    std::vector<UpdateEntry> updates;
    std::string publicKey;
};

int RunDownload(Thread** self, void* argument) {
    (void)self;
    // The worker owns the job from here on, and it is freed on return.
    std::unique_ptr<DownloadJob> job(static_cast<DownloadJob*>(argument));
    DownloadUpdates(job->updates, job->publicKey);
    // Cleared only after the run has stored its final progress and list, so whoever sees false
    // sees the finished result.
    UpdateProgress().running = false;
    return 0;
}

class UpdateProgressCallback : public httpkit::DownloadCallback {
public:
    void AbortCheck(bool& abort) override { abort = UpdateProgress().cancel.load(); }
    void PercentDone(int percent, bool& abort) override {
        UpdateProgressValues& values = UpdateProgress();
        abort = values.cancel.load();
        // With four files perFile is 0.25; two done and the third at 40 percent give 0.5 + 0.25 *
        // 40 / 100 = 0.6.
        const float value =
            values.completed.load() + values.perFile.load() * static_cast<float>(percent) / 100.0f;
        // The added-up shares may round to slightly above 1.
        values.progress = std::min(value, 1.0f);
    }
};

} // namespace

WString UpdateFileName(const WString& url) {
    const std::size_t slash = url.rfind(u'/');
    WString name = slash == WString::npos ? url : url.substr(slash + 1);
    // The name becomes a path below the updates folder and a word in the script. Refusing a
    // leading '.' rules out ".." and hidden files, and a leading '-' could be read as an option.
    if (name.empty() || name.size() > UpdateCheckClient::MAX_FILE_NAME || name[0] == u'.' ||
        name[0] == u'-') {
        return WString();
    }
    for (char16_t c : name) {
        // One bad character refuses the whole name: "files/patch-2.run" gives "patch-2.run", but
        // "files/patch.run?x=1" gives nothing because of the '?'.
        if (!IsNameCharacter(c)) {
            return WString();
        }
    }
    return name;
}

// The text must match the signed one byte for byte. Covering versions and name besides the hash
// ties a signature to one entry, and a name from UpdateFileName cannot contain a line break that
// would shift the fields.
std::string UpdateSignedText(std::int32_t mainVer, std::int32_t specialVer, const WString& fileName,
                             const std::string& sha256Hex) {
    return "KXUPDATE1\n" + std::to_string(mainVer) + "\n" + std::to_string(specialVer) + "\n" +
           win32::ToUtf8(fileName) + "\n" + sha256Hex + "\n";
}

UpdateCheckClient::UpdateCheckClient(std::int32_t mainVersion_, std::int32_t specialVersion_,
                                     const WString& keyBase64)
    : mainVersion(mainVersion_), specialVersion(specialVersion_) {
    const std::string key = Bytes(Base64Decode(keyBase64));
    // A key of another length leaves publicKey empty, which makes AddUpdate drop every entry.
    if (key.size() == 32) {
        publicKey = key;
    } else if (!keyBase64.empty()) {
        LogPrintf("The update key of this build is not an Ed25519 key: no update is offered");
    }
    TheUpdateCheckClient = this;
}

UpdateCheckClient::~UpdateCheckClient() {
    // A newer client may have taken the pointer over, and destroying the older one must not clear
    // it.
    if (TheUpdateCheckClient == this) {
        TheUpdateCheckClient = nullptr;
    }
}

void UpdateCheckClient::OnStartElement(const char* name, const char** attributes) {
    DispatchStart(*this, MessageTable<UpdateCheckClient>(MESSAGES), name, attributes);
}

void UpdateCheckClient::OnEndElement(const char*) {
    PopElement();
}

void UpdateCheckClient::AddUpdate(const XmlElementFrame& frame) {
    if (!EqualsNoCase(frame.elementName, u"Update")) {
        return;
    }
    const std::int32_t main = ToInt(GetXmlAttribute(frame, u"MainVer", WString()), 0);
    const std::int32_t special = ToInt(GetXmlAttribute(frame, u"SpecialVer", WString()), 0);
    // A special version of -1 fits every build. A build with main 5 and special 2 takes 6/2 and
    // 6/-1 but refuses 5/2, which is not newer, and 6/3, which is for another special version.
    if ((special != specialVersion && special != -1) || main <= mainVersion) {
        return;
    }
    const WString url = GetXmlAttribute(frame, u"URL", WString());
    UpdateEntry entry{url, UpdateFileName(url), main, special, std::string()};
    if (entry.fileName.empty()) {
        LogPrintf("Update %s dropped: its file name is not one the updater takes", url);
        return;
    }
    entry.signature = Bytes(Base64Decode(GetXmlAttribute(frame, u"Signature", WString())));
    // Only the length can be tested here; the signature covers the file's hash, which is known
    // after the download.
    if (entry.signature.size() != 64) {
        LogPrintf("Update %s dropped: it carries no signature", entry.fileName);
        return;
    }
    if (publicKey.empty()) {
        LogPrintf("Update %s dropped: this build has no update key", entry.fileName);
        return;
    }
    if (updates.size() >= MAX_UPDATES) {
        LogPrintf("Update %s dropped: more than %d updates", entry.fileName, static_cast<int>(MAX_UPDATES));
        return;
    }
    // Both lists grow together, so an index means the same update in each, and NoUpdatePending can
    // go by the URLs alone.
    urls.push_back(url);
    updates.push_back(std::move(entry));
}

bool NoUpdatePending() {
    return TheUpdateCheckClient == nullptr || TheUpdateCheckClient->urls.empty();
}

UpdateProgressValues& UpdateProgress() {
    static UpdateProgressValues values;
    return values;
}

std::vector<CheckedUpdate> CheckedUpdates() {
    std::lock_guard<std::mutex> guard(CheckedLock());
    return CheckedList();
}

WString UpdatesFolder() {
    return WritePathFor(u"Updates\\");
}

bool StartUpdateDownload() {
    UpdateProgressValues& values = UpdateProgress();
    // The exchange tests and sets in one step, so two starts cannot both get past it.
    if (values.running.exchange(true)) {
        LogPrintf("An update download is running already");
        return false;
    }
    auto* job = new DownloadJob;
    if (TheUpdateCheckClient != nullptr) {
        // The worker gets copies, so the client may change or go away during the download.
        job->updates = TheUpdateCheckClient->updates;
        job->publicKey = TheUpdateCheckClient->publicKey;
    }
    Thread* thread = nullptr;
    if (!StartThread(thread, &RunDownload, job, 0.5f)) {
        // No worker took the job over, so it is freed here, and running must fall back or no later
        // start would succeed.
        delete job;
        values.running = false;
        return false;
    }
    Thread::Release(thread);
    return true;
}

// The run is all or nothing: a cancel, a failed transfer or a failed check removes every file
// written so far and leaves the checked list empty.
int DownloadUpdates(const std::vector<UpdateEntry>& updates, const std::string& publicKey) {
    UpdateProgressValues& values = UpdateProgress();
    {
        // The previous result is dropped first, since its files may be overwritten or deleted
        // below.
        std::lock_guard<std::mutex> guard(CheckedLock());
        CheckedList().clear();
    }
    const std::size_t count = updates.size();
    values.perFile = count == 0 ? 0.0f : 1.0f / static_cast<float>(count);
    values.completed = 0.0f;
    // A cancel left over from an earlier run would otherwise abort this one.
    values.cancel = false;
    const WString folder = UpdatesFolder();
    CreateFoldersOf(folder + u"file");
    std::vector<WString> written;
    std::vector<CheckedUpdate> checked;
    for (const UpdateEntry& update : updates) {
        const WString path = folder + update.fileName;
        win32::DeleteFileW(path.c_str());
        // Noted before the transfer, so that a partly written file is removed too.
        written.push_back(path);
        UpdateProgressCallback callback;
        const bool ok = httpkit::Download(win32::ToUtf8(update.url), HostPath(path), &callback);
        // Tested before the transfer's result, so that a cancelled download is not reported as a
        // failure with -1.
        if (values.cancel) {
            RemoveFiles(written);
            return 0;
        }
        values.completed = values.completed.load() + values.perFile.load();
        values.progress = values.completed.load();
        if (!ok) {
            LogPrintf("Network failure while downloading %s", update.fileName);
            RemoveFiles(written);
            values.progress = -1.0f;
            return 0;
        }
        const std::string hash = httpkit::Sha256File(HostPath(path));
        const std::string text = UpdateSignedText(update.mainVer, update.specialVer, update.fileName, hash);
        // The hash is computed from the file on disk, so altered content changes the signed text
        // and fails the check. An empty hash counts as a failure as well.
        if (hash.empty() || !httpkit::VerifyEd25519(publicKey, text, update.signature)) {
            LogPrintf("Signature check failed for %s", update.fileName);
            RemoveFiles(written);
            values.progress = -1.0f;
            return 0;
        }
        checked.push_back({update.fileName, hash});
    }
    {
        std::lock_guard<std::mutex> guard(CheckedLock());
        // The list is stored before progress becomes 1, so a reader that sees the end of the run
        // finds its files.
        CheckedList() = checked;
    }
    // Set outright because readers compare with exactly 1, which a sum of rounded shares need not
    // reach.
    values.progress = 1.0f;
    return 0;
}

bool WriteUpdaterScript(const UpdaterScript& script) {
    std::ofstream out(script.scriptPath, std::ios::binary | std::ios::trunc);
    if (!out) {
        return false;
    }
    const std::string log = Quote(script.logPath);
    const std::string pid = std::to_string(script.processId);
    // kill -0 sends no signal and only tests whether the process exists. The loop sleeps a tenth
    // of a second per turn, so the default of 100 turns waits about ten seconds before kill -9
    // ends the process.
    out << "#!/bin/sh\n"
        << "# The game's updater: waits for the game to end, checks and runs the downloaded updates and\n"
        << "# starts the game again.\n"
        << "log=" << log << "\n"
        << "n=0\n"
        << "while kill -0 " << pid << " 2>/dev/null && [ $n -lt " << script.waitTenths
        << " ]; do sleep 0.1; n=$((n + 1)); done\n"
        << "kill -9 " << pid << " 2>/dev/null\n"
        << "cd " << Quote(script.updatesPath)
        << " || { echo \"Updates folder missing\" >> \"$log\"; exit 1; }\n"
        << "check() {\n"
        << "    sum=$(sha256sum -- \"$1\" 2>/dev/null | cut -d ' ' -f 1)\n"
        << "    [ \"$sum\" = \"$2\" ] || { echo \"Update $1 does not match its check: nothing run\" >> "
           "\"$log\"; "
           "exit 1; }\n"
        << "}\n";
    // All checks come before the first update runs. The exit inside check ends the whole script,
    // so one mismatch means that none is run.
    for (const CheckedUpdate& file : script.files) {
        out << "check " << Quote(win32::ToUtf8(file.fileName)) << " " << file.sha256Hex << "\n";
    }
    for (const CheckedUpdate& file : script.files) {
        // The "./" makes the shell take the file from the updates folder instead of searching
        // PATH. An update that fails is logged and removed, and the next one still runs.
        const std::string name = Quote("./" + win32::ToUtf8(file.fileName));
        out << "chmod 700 " << name << " && " << name << " -y || echo \"Update "
            << win32::ToUtf8(file.fileName) << " failed\" >> \"$log\"\n"
            << "rm -f " << name << "\n";
    }
    // Started in the background, so the script can end while the program runs.
    out << Quote(script.programPath) << " &\n";
    out.close();
    // Closing flushes the buffered text, so a late write error such as a full disk shows only now.
    if (!out) {
        return false;
    }
    std::error_code error;
    std::filesystem::permissions(script.scriptPath, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, error);
    return !error;
}

bool InstallUpdates() {
    // Progress can touch 1 before the last file's signature has been checked, so the worker must
    // have ended as well.
    if (UpdateProgress().progress.load() != 1.0f || UpdateProgress().running) {
        LogPrintf("No whole, checked update run to install");
        return false;
    }
    UpdaterScript script;
    script.files = CheckedUpdates();
    // A run over no updates also ends with progress 1 but has nothing to install.
    if (script.files.empty()) {
        LogPrintf("No whole, checked update run to install");
        return false;
    }
    const WString scriptPath = WritePathFor(u"Updater.bat");
    script.scriptPath = HostPath(scriptPath);
    script.updatesPath = HostPath(UpdatesFolder());
    script.logPath = HostPath(WritePathFor(u"Updater.log"));
    win32::WCHAR program[4096] = {};
    win32::GetModuleFileNameW(nullptr, program, 4096);
    script.programPath = HostPath(program);
    // The script waits for this very process, so the updates run only after it has ended or the
    // wait has run out.
    script.processId = static_cast<long>(win32::GetCurrentProcessId());
    if (!WriteUpdaterScript(script)) {
        LogPrintf("Updater.bat could not be written");
    }
    Engine.RequestStop();
    Engine.PostExitCommand = scriptPath;
    return true;
}
