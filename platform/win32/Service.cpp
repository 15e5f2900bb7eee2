/*
 * Maps the Win32 service calls onto systemd unit files. One half manages records: OpenSCManagerW
 * opens a units folder, CreateServiceW and OpenServiceW derive service handles from it, and those
 * serve QueryServiceStatus and DeleteService until CloseServiceHandle frees them. The other half
 * runs inside the service: StartServiceCtrlDispatcherW runs the service main on its own thread and
 * turns SIGTERM into a stop call to the registered handler. The halves meet in a state file, which
 * the unit names in an environment variable, SetServiceStatus writes and QueryServiceStatus reads.
 */
#include "platform/win32/Service.h"

#include "platform/win32/CodePage.h"
#include "platform/win32/Files.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <pthread.h>
#include <pwd.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace win32 {

// A manager handle (the units folder) or a service handle (one unit in it).
struct ServiceManagerObject {
    // Tells the two handle kinds apart, so that each call can refuse the wrong one. The name stays
    // empty for a manager.
    bool isService = false;
    // The rights asked for when the handle was opened; later calls test their bit here before they
    // touch a file.
    DWORD access = 0;
    // Absolute, normalised and without a trailing slash. Service handles hold their own copy, so
    // they outlive the manager handle.
    std::string folder;
    std::string name;

    // The name holds no slash, because IsPlainServiceName was applied before it was stored, so the
    // file lies directly in the folder.
    std::string UnitPath() const { return folder + "/" + name + ".service"; }
    std::string StatePath() const { return folder + "/" + name + ".state"; }
};

// Has no content: the address of the one instance serves as the status handle.
struct ServiceStatusObject {};

namespace {

// The environment variable of a service run that names its state file; the unit sets it.
constexpr const char* STATE_FILE_VARIABLE = "KX_SERVICE_STATE";

// Sets the last error and passes the result through, so a failure fits in one return statement. T
// comes from the argument, hence the casts of nullptr at the callers.
template <typename T>
T ServiceFail(DWORD error, T result) {
    SetLastError(error);
    return result;
}

std::u16string TextOf(const WCHAR* text) {
    return text != nullptr ? std::u16string(text) : std::u16string();
}

// A line break in a unit file would begin another directive, so texts that go into one are tested
// here. The unsigned cast matters: with a signed char, UTF-8 bytes from 0x80 up would be negative
// and count as control characters.
bool HasControlCharacter(std::string_view text) {
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return true;
        }
    }
    return false;
}

bool IsEmpty(const WCHAR* text) {
    return text == nullptr || text[0] == u'\0';
}

// ---- Handles

std::mutex& HandleMutex() {
    static std::mutex mutex;
    return mutex;
}

// Allocated once and not freed, so the set remains usable while other static objects are destroyed
// at exit.
std::set<ServiceManagerObject*>& OpenHandles() {
    static auto* handles = new std::set<ServiceManagerObject*>();
    return *handles;
}

// From here on the set holds the object until CloseServiceHandle takes it out and deletes it.
SC_HANDLE AddHandle(ServiceManagerObject* object) {
    std::lock_guard<std::mutex> hold(HandleMutex());
    OpenHandles().insert(object);
    return object;
}

// Looks up the pointer value without following it, so a closed or foreign handle is refused rather
// than read. Callers must test this before they look at a member.
bool IsOpen(SC_HANDLE handle) {
    std::lock_guard<std::mutex> hold(HandleMutex());
    return handle != nullptr && OpenHandles().count(handle) != 0;
}

// ---- Unit text

// A token of an ExecStart line: double-quoted, with the characters systemd would interpret escaped
// (backslash escapes, "%" specifiers, "$" variables).
std::string QuoteExecToken(const std::string& token) {
    std::string out = "\"";
    for (char c : token) {
        // The token 50%$x becomes "50%%$$x", and a backslash or a double quote gets a backslash in
        // front.
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '%':
                out += "%%";
                break;
            case '$':
                out += "$$";
                break;
            default:
                out += c;
        }
    }
    return out + "\"";
}

// An Environment= assignment: quoted, backslashes, quotes and specifiers escaped.
std::string QuoteAssignment(const std::string& assignment) {
    std::string out = "\"";
    for (char c : assignment) {
        // "$" needs no escape here, because systemd does not expand variables in Environment=.
        if (c == '\\' || c == '"') {
            out += '\\';
        }
        out += c;
        if (c == '%') {
            out += '%';
        }
    }
    return out + "\"";
}

// The tokens of a Windows command line: a token that starts with a double quote runs to the next one,
// any other token to the next blank or tab. False for a quote that is not closed, a quote inside an
// unquoted token or a closing quote not followed by a blank.
bool SplitWindowsCommandLine(const std::string& line, std::vector<std::string>& tokens) {
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            ++i;
            continue;
        }
        if (line[i] == '"') {
            // Backslashes are ordinary characters, so the next quote ends the token even when a
            // backslash stands before it.
            std::size_t end = line.find('"', i + 1);
            if (end == std::string::npos) {
                return false;
            }
            if (end + 1 < line.size() && line[end + 1] != ' ' && line[end + 1] != '\t') {
                return false;
            }
            // The quotes are dropped: "/opt/my app/run" -svc gives the tokens /opt/my app/run and
            // -svc. A pair of quotes with nothing between gives an empty token.
            tokens.push_back(line.substr(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        std::size_t end = line.find_first_of(" \t", i);
        if (end == std::string::npos) {
            end = line.size();
        }
        std::string token = line.substr(i, end - i);
        if (token.find('"') != std::string::npos) {
            return false;
        }
        tokens.push_back(token);
        i = end;
    }
    // A blank line names no program and fails. After a failure the vector may hold the tokens read
    // so far.
    return !tokens.empty();
}

// Root gets the system-wide folder, other users their own: XDG_CONFIG_HOME when it is absolute,
// else the home folder from HOME or the user database. An empty result means no home was found,
// which OpenSCManagerW reports as ERROR_PATH_NOT_FOUND.
std::string DefaultUnitFolder() {
    if (geteuid() == 0) {
        return "/etc/systemd/system";
    }
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') {
        return std::string(config) + "/systemd/user";
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        const passwd* user = getpwuid(geteuid());
        home = user != nullptr ? user->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] == '\0') {
        return {};
    }
    return std::string(home) + "/.config/systemd/user";
}

// Writes a new file in one step: a temporary file linked to the name, so a crash never leaves half a
// unit and an existing file is never replaced. EEXIST in errno when the name exists.
bool WriteNewFile(const std::string& path, const std::string& text) {
    // The temporary file sits in the target's folder because a hard link cannot cross file
    // systems; the process id keeps processes apart.
    std::string temporary = path + ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        // Pushes the text out now, so that a full disk shows in the stream state tested next.
        out.flush();
        if (!out) {
            // Saved before the unlink, which may change errno. EIO fills in when the stream failed
            // without setting one, so the caller does not see 0 after a failure.
            int error = errno;
            ::unlink(temporary.c_str());
            errno = error != 0 ? error : EIO;
            return false;
        }
    }
    // link fails when the target exists, where rename would silently replace it. On success the
    // unlink below just removes the second name.
    int result = ::link(temporary.c_str(), path.c_str());
    int error = errno;
    ::unlink(temporary.c_str());
    // Restores the result of the link, since CreateServiceW reads errno after a failure.
    errno = error;
    return result == 0;
}

// Replaces a file through a temporary file renamed over it.
void ReplaceFile(const std::string& path, const std::string& text) {
    // Failures are swallowed here: the old file stays, and SetServiceStatus still returns TRUE.
    std::string temporary = path + ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) {
            ::unlink(temporary.c_str());
            return;
        }
    }
    // The stream is closed by the block above before this step. rename swaps the file atomically,
    // so a reader finds either the old text or the new one.
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
    }
}

// Translates the errno that WriteNewFile leaves. EEXIST comes from its link step; errors without a
// case of their own, such as ENOSPC, are reported as access denied.
DWORD ServiceErrorFromErrno(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
            return ERROR_ACCESS_DENIED;
        case ENOENT:
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EEXIST:
            return ERROR_SERVICE_EXISTS;
        default:
            return ERROR_ACCESS_DENIED;
    }
}

// ---- The service run

struct DispatcherState {
    // Guards the fields below, which the dispatcher thread and the service thread both use.
    std::mutex mutex;
    // True from the moment the dispatcher accepts a run until that run has ended; a handler can be
    // registered just in that span.
    bool running = false;
    std::u16string serviceName;
    LPHANDLER_FUNCTION handler = nullptr;
    // Empty when the environment variable is unset; status reports are then not written to a file.
    std::string stateFile;
};

DispatcherState& Dispatcher() {
    static auto* state = new DispatcherState();
    return *state;
}

ServiceStatusObject theStatusObject;

// systemd sets INVOCATION_ID for the units it starts and NOTIFY_SOCKET for those of Type=notify. A
// start from a shell normally lacks them, and the dispatcher then fails with
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT.
bool StartedByServiceManager() {
    const char* invocation = std::getenv("INVOCATION_ID");
    const char* notify = std::getenv("NOTIFY_SOCKET");
    return invocation != nullptr && invocation[0] != '\0' && notify != nullptr && notify[0] != '\0';
}

// One datagram to systemd's notify socket; nothing when there is none.
void Notify(const std::string& message) {
    const char* path = std::getenv("NOTIFY_SOCKET");
    if (path == nullptr || path[0] == '\0') {
        return;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::size_t length = std::strlen(path);
    // Keeps one byte for the terminating zero; a path that does not fit is dropped without a
    // message.
    if (length >= sizeof(address.sun_path)) {
        return;
    }
    std::memcpy(address.sun_path, path, length);
    if (path[0] == '@') {
        address.sun_path[0] = '\0'; // an abstract socket
    }
    int socketFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socketFd < 0) {
        return;
    }
    // Counts just the bytes of the name, because trailing zeros would become part of an abstract
    // name. With sun_path at offset 2, a 20-byte path gives 22.
    auto addressLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    ::sendto(socketFd, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
             addressLength);
    ::close(socketFd);
}

bool ProcessLives(long pid) {
    // kill treats 0 and negative numbers as process groups, and a value above INT_MAX would change
    // in the cast.
    if (pid <= 0 || pid > INT_MAX) {
        return false;
    }
    // Signal 0 tests for existence without sending anything. EPERM also means alive: the process
    // exists but belongs to another user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

} // namespace

// Allows ASCII letters, digits, '_', '.' and '-' alone, so a name can serve as a file name and
// stand in a unit line without escaping. Empty names fail.
bool IsPlainServiceName(std::u16string_view name) {
    if (name.empty()) {
        return false;
    }
    for (char16_t c : name) {
        bool plain = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
                     c == u'_' || c == u'.' || c == u'-';
        if (!plain) {
            return false;
        }
    }
    return true;
}

// ---- Dispatcher

BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* serviceTable) {
    // Just the first table entry is read: it must have a name and a function, and later entries
    // are ignored.
    if (serviceTable == nullptr || IsEmpty(serviceTable[0].lpServiceName) ||
        serviceTable[0].lpServiceProc == nullptr) {
        return ServiceFail(ERROR_INVALID_PARAMETER, FALSE);
    }
    if (!StartedByServiceManager()) {
        return ServiceFail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, FALSE);
    }
    DispatcherState& dispatcher = Dispatcher();
    {
        std::lock_guard<std::mutex> hold(dispatcher.mutex);
        // Tested and set under one lock, so of two simultaneous calls one gets the run and the
        // other is refused.
        if (dispatcher.running) {
            return ServiceFail(ERROR_SERVICE_ALREADY_RUNNING, FALSE);
        }
        dispatcher.running = true;
        dispatcher.serviceName = serviceTable[0].lpServiceName;
        // Clears what an earlier run left, so a stop cannot reach an old handler.
        dispatcher.handler = nullptr;
        const char* stateFile = std::getenv(STATE_FILE_VARIABLE);
        dispatcher.stateFile = stateFile != nullptr ? stateFile : "";
    }

    // SIGTERM is blocked here before the service thread starts, so every thread of the run inherits
    // the block and the signal reaches only the wait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigset_t previousMask;
    pthread_sigmask(SIG_BLOCK, &stopSignals, &previousMask);

    std::atomic<bool> finished{false};
    // A copy, because argv hands the service main a writable string. The thread uses it by
    // reference, which holds because the join below comes before it goes out of scope.
    std::u16string argument = serviceTable[0].lpServiceName;
    LPSERVICE_MAIN_FUNCTIONW serviceMain = serviceTable[0].lpServiceProc;
    std::thread service([&] {
        WCHAR* argv[] = {argument.data(), nullptr};
        serviceMain(1, argv);
        // Set last and atomic, so the loop below ends only after the service main has returned.
        finished = true;
    });

    bool stopRequested = false;
    while (!finished) {
        // 100 million nanoseconds, or 0.1 s. The wait times out so that the loop can look again
        // for the end of the run and for a newly registered handler; either may be noticed that
        // much late.
        timespec interval{0, 100 * 1000 * 1000};
        if (sigtimedwait(&stopSignals, nullptr, &interval) == SIGTERM) {
            stopRequested = true;
        }
        LPHANDLER_FUNCTION handler = nullptr;
        {
            // The handler is copied under the lock but called outside it. A handler that calls
            // SetServiceStatus takes this same mutex, so calling it with the lock held would
            // deadlock.
            std::lock_guard<std::mutex> hold(dispatcher.mutex);
            handler = dispatcher.handler;
        }
        // A stop that arrives before the handler exists waits for it.
        if (stopRequested && handler != nullptr) {
            // Cleared before the call, so one received signal leads to one stop call and a later
            // SIGTERM to another.
            stopRequested = false;
            // Runs on the thread that called the dispatcher, not on the service's own thread.
            handler(SERVICE_CONTROL_STOP);
        }
    }
    // Needed even though the service main has returned: destroying a joinable std::thread ends the
    // program.
    service.join();

    // A stop request that came after the run is dropped, then the mask is restored.
    timespec none{0, 0};
    // The zero timeout only polls. A SIGTERM still pending when the mask is restored would be
    // delivered then and, by default, kill the process.
    while (sigtimedwait(&stopSignals, nullptr, &none) == SIGTERM) {
    }
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    {
        std::lock_guard<std::mutex> hold(dispatcher.mutex);
        // Cleared after the join, so a new run cannot begin while the old service thread exists.
        dispatcher.running = false;
        dispatcher.handler = nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(const WCHAR* serviceName, LPHANDLER_FUNCTION handler) {
    std::u16string name = TextOf(serviceName);
    if (!IsPlainServiceName(name)) {
        return ServiceFail(ERROR_INVALID_NAME, static_cast<SERVICE_STATUS_HANDLE>(nullptr));
    }
    DispatcherState& dispatcher = Dispatcher();
    std::lock_guard<std::mutex> hold(dispatcher.mutex);
    // Works just during a run and for the exact name given to the dispatcher; upper and lower case
    // differ. A second registration replaces the first handler.
    if (!dispatcher.running || dispatcher.serviceName != name || handler == nullptr) {
        return ServiceFail(ERROR_SERVICE_NOT_IN_EXE, static_cast<SERVICE_STATUS_HANDLE>(nullptr));
    }
    dispatcher.handler = handler;
    return &theStatusObject;
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status) {
    if (handle != &theStatusObject || status == nullptr) {
        return ServiceFail(ERROR_INVALID_HANDLE, FALSE);
    }
    // The path is copied under the lock so that the socket and file work below runs without it.
    std::string stateFile;
    {
        DispatcherState& dispatcher = Dispatcher();
        std::lock_guard<std::mutex> hold(dispatcher.mutex);
        stateFile = dispatcher.stateFile;
    }
    switch (status->dwCurrentState) {
        case SERVICE_START_PENDING:
            Notify("STATUS=Start pending");
            break;
        case SERVICE_RUNNING:
            // READY=1 completes the start of a Type=notify unit; until it arrives systemd regards
            // the service as still starting.
            Notify("READY=1\nSTATUS=Running");
            break;
        case SERVICE_STOP_PENDING:
            Notify("STOPPING=1\nSTATUS=Stop pending");
            break;
        case SERVICE_STOPPED:
            Notify("STATUS=Stopped");
            break;
        default:
            // Other states send no message but are still written to the state file.
            break;
    }
    if (!stateFile.empty()) {
        // One line with the process id and the state: process 4321 in state 4 writes "4321 4". The
        // id lets a reader detect a service that died without reporting.
        ReplaceFile(stateFile,
                    std::to_string(getpid()) + " " + std::to_string(status->dwCurrentState) + "\n");
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// ---- Service records

SC_HANDLE OpenSCManagerW(const WCHAR* machineName, const WCHAR* databaseName, DWORD desiredAccess) {
    // Just the local machine is served, so a machine name is refused.
    if (!IsEmpty(machineName)) {
        return ServiceFail(ERROR_INVALID_PARAMETER, static_cast<SC_HANDLE>(nullptr));
    }
    // The database name is used as a folder path, which replaces the default units folder.
    std::string folder = IsEmpty(databaseName) ? DefaultUnitFolder() : MapPath(TextOf(databaseName));
    if (folder.empty()) {
        return ServiceFail(ERROR_PATH_NOT_FOUND, static_cast<SC_HANDLE>(nullptr));
    }
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(folder, error);
    if (error) {
        return ServiceFail(ERROR_PATH_NOT_FOUND, static_cast<SC_HANDLE>(nullptr));
    }
    // Later changes of the current folder cannot move an absolute path, and the unit hands it to a
    // process that may start elsewhere. "/a/b/../c/" becomes "/a/c/", and the loop below cuts it
    // to "/a/c"; a lone "/" stays.
    folder = absolute.lexically_normal().string();
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    // Asking for the right to create services also creates the folder and demands write access;
    // other openings need it to exist already.
    if ((desiredAccess & SC_MANAGER_CREATE_SERVICE) != 0) {
        std::filesystem::create_directories(folder, error);
        if (error || ::access(folder.c_str(), W_OK) != 0) {
            return ServiceFail(ERROR_ACCESS_DENIED, static_cast<SC_HANDLE>(nullptr));
        }
    }
    if (!std::filesystem::is_directory(folder, error)) {
        return ServiceFail(ERROR_PATH_NOT_FOUND, static_cast<SC_HANDLE>(nullptr));
    }
    auto* manager = new ServiceManagerObject();
    manager->access = desiredAccess;
    manager->folder = folder;
    SetLastError(ERROR_SUCCESS);
    return AddHandle(manager);
}

SC_HANDLE CreateServiceW(SC_HANDLE manager, const WCHAR* serviceName, const WCHAR* displayName,
                         DWORD desiredAccess, DWORD serviceType, DWORD startType, DWORD errorControl,
                         const WCHAR* binaryPathName, const WCHAR* loadOrderGroup, DWORD* tagId,
                         const WCHAR* dependencies, const WCHAR* serviceStartName, const WCHAR* password) {
    (void)errorControl; // systemd logs a failed start whatever the setting
    if (!IsOpen(manager) || manager->isService) {
        return ServiceFail(ERROR_INVALID_HANDLE, static_cast<SC_HANDLE>(nullptr));
    }
    if ((manager->access & SC_MANAGER_CREATE_SERVICE) == 0) {
        return ServiceFail(ERROR_ACCESS_DENIED, static_cast<SC_HANDLE>(nullptr));
    }
    std::u16string name = TextOf(serviceName);
    if (!IsPlainServiceName(name)) {
        return ServiceFail(ERROR_INVALID_NAME, static_cast<SC_HANDLE>(nullptr));
    }
    std::u16string display = IsEmpty(displayName) ? name : TextOf(displayName);
    // The display name follows the same narrow rule as the service name, since it goes unescaped
    // into the Description line. Settings that the unit would not express are refused here rather
    // than dropped.
    if (!IsPlainServiceName(display) || serviceType != SERVICE_WIN32_OWN_PROCESS || IsEmpty(binaryPathName) ||
        !IsEmpty(loadOrderGroup) || tagId != nullptr || !IsEmpty(dependencies) ||
        !IsEmpty(serviceStartName) || !IsEmpty(password)) {
        return ServiceFail(ERROR_INVALID_PARAMETER, static_cast<SC_HANDLE>(nullptr));
    }
    std::string commandLine = ToUtf8(TextOf(binaryPathName));
    std::vector<std::string> tokens;
    // The folder is tested as well, because its path ends up in the Environment line below.
    if (HasControlCharacter(commandLine) || HasControlCharacter(manager->folder) ||
        !SplitWindowsCommandLine(commandLine, tokens)) {
        return ServiceFail(ERROR_INVALID_PARAMETER, static_cast<SC_HANDLE>(nullptr));
    }

    auto* service = new ServiceManagerObject();
    service->isService = true;
    service->access = desiredAccess;
    service->folder = manager->folder;
    service->name = ToUtf8(name);

    std::string execStart;
    for (const std::string& token : tokens) {
        // A quoted token is never empty, so just the first one goes without a leading blank.
        execStart += (execStart.empty() ? "" : " ") + QuoteExecToken(token);
    }
    std::string unit;
    unit += "[Unit]\n";
    unit += "Description=" + ToUtf8(display) + "\n\n";
    unit += "[Service]\n";
    // Makes systemd provide the notify socket, without which StartedByServiceManager turns the
    // dispatcher away.
    unit += "Type=notify\n";
    unit += "ExecStart=" + execStart + "\n";
    unit += "Environment=" + QuoteAssignment(std::string(STATE_FILE_VARIABLE) + "=" + service->StatePath()) +
            "\n";
    // Without an Install section systemctl enable has nothing to link, so other start types do not
    // come up at boot. The user manager has no multi-user.target, hence default.target there.
    if (startType == SERVICE_AUTO_START) {
        unit += "\n[Install]\n";
        unit += geteuid() == 0 ? "WantedBy=multi-user.target\n" : "WantedBy=default.target\n";
    }

    // The file is written last, so the refusals above leave nothing on disk. errno is read before
    // the delete, which could change it.
    if (!WriteNewFile(service->UnitPath(), unit)) {
        DWORD error = ServiceErrorFromErrno(errno);
        delete service;
        return ServiceFail(error, static_cast<SC_HANDLE>(nullptr));
    }
    SetLastError(ERROR_SUCCESS);
    return AddHandle(service);
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, const WCHAR* serviceName, DWORD desiredAccess) {
    if (!IsOpen(manager) || manager->isService) {
        return ServiceFail(ERROR_INVALID_HANDLE, static_cast<SC_HANDLE>(nullptr));
    }
    std::u16string name = TextOf(serviceName);
    if (!IsPlainServiceName(name)) {
        return ServiceFail(ERROR_INVALID_NAME, static_cast<SC_HANDLE>(nullptr));
    }
    auto* service = new ServiceManagerObject();
    service->isService = true;
    service->access = desiredAccess;
    service->folder = manager->folder;
    service->name = ToUtf8(name);
    struct stat info {};
    // stat follows links, so a unit masked by a link to /dev/null is not a regular file and counts
    // as nonexistent.
    if (::stat(service->UnitPath().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        delete service;
        return ServiceFail(ERROR_SERVICE_DOES_NOT_EXIST, static_cast<SC_HANDLE>(nullptr));
    }
    SetLastError(ERROR_SUCCESS);
    return AddHandle(service);
}

BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) {
    if (!IsOpen(service) || !service->isService || status == nullptr) {
        return ServiceFail(ERROR_INVALID_HANDLE, FALSE);
    }
    if ((service->access & SERVICE_QUERY_STATUS) == 0) {
        return ServiceFail(ERROR_ACCESS_DENIED, FALSE);
    }
    // Stands whenever the state file is absent, malformed, out of range or left by a dead process.
    DWORD state = SERVICE_STOPPED;
    std::ifstream in(service->StatePath());
    long pid = 0;
    long reported = 0;
    // The file outlives a killed service, so its state counts just while the process id is alive.
    // States above SERVICE_RUNNING are reported as stopped.
    if (in >> pid >> reported && ProcessLives(pid) && reported >= SERVICE_STOPPED &&
        reported <= SERVICE_RUNNING) {
        state = static_cast<DWORD>(reported);
    }
    *status = SERVICE_STATUS{};
    status->dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status->dwCurrentState = state;
    // Derived from the state alone, because the state file does not record which controls the
    // service accepts.
    status->dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL DeleteService(SC_HANDLE service) {
    if (!IsOpen(service) || !service->isService) {
        return ServiceFail(ERROR_INVALID_HANDLE, FALSE);
    }
    if ((service->access & DELETE) == 0) {
        return ServiceFail(ERROR_ACCESS_DENIED, FALSE);
    }
    // Removes the file but stops no running process, and the handle must still be closed. A second
    // deletion finds no file and reports ERROR_SERVICE_MARKED_FOR_DELETE.
    if (::unlink(service->UnitPath().c_str()) != 0) {
        return ServiceFail(errno == ENOENT ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_ACCESS_DENIED, FALSE);
    }
    ::unlink(service->StatePath().c_str());
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
    {
        std::lock_guard<std::mutex> hold(HandleMutex());
        // The erase decides who owns the object: when two threads close one handle, just one
        // removes it and goes on to delete it.
        if (handle == nullptr || OpenHandles().erase(handle) == 0) {
            return ServiceFail(ERROR_INVALID_HANDLE, FALSE);
        }
    }
    delete handle;
    return TRUE;
}

} // namespace win32
