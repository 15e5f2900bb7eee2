#include "core/Service.h"

#include "core/CriticalSection.h"
#include "core/Engine.h"
#include "core/Format.h"
#include "core/Logger.h"
#include "core/VarTree.h"
#include "platform/win32/Files.h"
#include "platform/win32/Service.h"

#include <atomic>
#include <vector>

namespace {

// Linux paths are longer than the platform's 260 characters; a path cut at the buffer's end counts as
// a failure.
constexpr win32::DWORD MODULE_PATH_CHARS = 4096;

win32::SERVICE_STATUS serviceStatus{};
win32::SERVICE_STATUS_HANDLE statusHandle = nullptr;
// The status record is written by the service's thread and by the control handler's.
CriticalSection statusLock;
int (*serviceRunApplication)() = nullptr;
bool serviceHasRun = false;

WString ServiceName() {
    return GetVarString(ConsoleVariables.Get(u"ServiceName"), WString());
}

// The units folder of the ServiceUnitFolder setting; null for the platform's default.
const char16_t* UnitFolderOrNull(const WString& folder) {
    return folder.empty() ? nullptr : folder.c_str();
}

bool CheckServiceName(const WString& name) {
    if (IsPlainServiceName(name)) {
        return true;
    }
    LogPrintf("Service name ^1%s^7 refused: only letters, digits, '_', '.' and '-' are allowed", name);
    return false;
}

void ReportState(win32::DWORD state) {
    CriticalSectionLock hold(statusLock);
    serviceStatus.dwCurrentState = state;
    win32::SetServiceStatus(statusHandle, &serviceStatus);
}

void SetControlsAccepted(bool accepted) {
    CriticalSectionLock hold(statusLock);
    const win32::DWORD controls = win32::SERVICE_ACCEPT_STOP | win32::SERVICE_ACCEPT_SHUTDOWN;
    if (accepted) {
        serviceStatus.dwControlsAccepted |= controls;
    } else {
        serviceStatus.dwControlsAccepted &= ~controls;
    }
}

// Runs on the dispatcher's thread while the main loop runs on the service's: the running bit is
// cleared atomically and read once per pass; a stop during start-up ends the run after it.
void ServiceControlHandler(win32::DWORD control) {
    switch (control) {
        case win32::SERVICE_CONTROL_STOP:
        case win32::SERVICE_CONTROL_SHUTDOWN:
            LogPrintf("SERVICE_CONTROL_STOP");
            ReportState(win32::SERVICE_STOP_PENDING);
            Engine.RequestStop();
            return;
        case win32::SERVICE_CONTROL_PAUSE:
            LogPrintf("SERVICE_CONTROL_PAUSE");
            break;
        case win32::SERVICE_CONTROL_CONTINUE:
            LogPrintf("SERVICE_CONTROL_CONTINUE");
            break;
        case win32::SERVICE_CONTROL_INTERROGATE:
            LogPrintf("SERVICE_CONTROL_INTERROGATE");
            break;
        default:
            break;
    }
    CriticalSectionLock hold(statusLock);
    win32::SetServiceStatus(statusHandle, &serviceStatus);
}

void ServiceMain(win32::DWORD, win32::WCHAR**) {
    {
        CriticalSectionLock hold(statusLock);
        serviceStatus = win32::SERVICE_STATUS{};
        serviceStatus.dwServiceType = win32::SERVICE_WIN32;
        serviceStatus.dwCurrentState = win32::SERVICE_STOPPED;
    }
    WString name = ServiceName();
    statusHandle = win32::RegisterServiceCtrlHandlerW(name.c_str(), ServiceControlHandler);
    if (statusHandle == nullptr) {
        return;
    }
    ReportState(win32::SERVICE_START_PENDING);
    SetControlsAccepted(true);
    ReportState(win32::SERVICE_RUNNING);
    LogPrintf("Service started");

    serviceHasRun = true;
    serviceRunApplication();

    ReportState(win32::SERVICE_STOP_PENDING);
    SetControlsAccepted(false);
    ReportState(win32::SERVICE_STOPPED);
}

} // namespace

bool IsPlainServiceName(const WString& name) {
    return win32::IsPlainServiceName(name);
}

bool ServiceHasRun() {
    return serviceHasRun;
}

void RunAsService(const WString& name, int (*runApplication)()) {
    ConsoleVariables.Set(u"ServiceName", name);
    if (!statusLock.IsInitialized()) {
        statusLock.Init();
    }
    serviceRunApplication = runApplication;
    win32::SERVICE_TABLE_ENTRYW table[] = {{name.c_str(), ServiceMain}, {nullptr, nullptr}};
    win32::StartServiceCtrlDispatcherW(table);
}

void InstallService() {
    WString name = ServiceName();
    if (!CheckServiceName(name)) {
        return;
    }
    WString folder = GetVarString(ConsoleVariables.Get(u"ServiceUnitFolder"), WString());
    win32::SC_HANDLE manager =
        win32::OpenSCManagerW(nullptr, UnitFolderOrNull(folder), win32::SC_MANAGER_CREATE_SERVICE);
    if (manager == nullptr) {
        return;
    }
    std::vector<char16_t> buffer(MODULE_PATH_CHARS);
    win32::DWORD length = win32::GetModuleFileNameW(nullptr, buffer.data(), MODULE_PATH_CHARS);
    if (length == 0 || length >= MODULE_PATH_CHARS) {
        win32::CloseServiceHandle(manager);
        return;
    }
    WString programPath = TrimString(WString(buffer.data(), length));
    // The path goes into the command line in quotation marks: one inside it would end the quoted path
    // early and let the rest of the path become tokens of their own.
    if (programPath.find(u'"') != WString::npos) {
        LogPrintf("Service failed installing: the program path %s holds a quotation mark", programPath);
        win32::CloseServiceHandle(manager);
        return;
    }
    WString commandLine = Format("\"%s\" ForcePath=1 Server.cfg Service=%s", programPath, name);
    win32::SC_HANDLE service = win32::CreateServiceW(
        manager, name.c_str(), name.c_str(), win32::SERVICE_ALL_ACCESS, win32::SERVICE_WIN32_OWN_PROCESS,
        win32::SERVICE_AUTO_START, win32::SERVICE_ERROR_IGNORE, commandLine.c_str(), nullptr, nullptr,
        nullptr, nullptr, nullptr);
    if (service != nullptr) {
        win32::CloseServiceHandle(service);
        LogPrintf("Service installed succesfully at %s", programPath);
    } else {
        win32::DWORD error = win32::GetLastError();
        if (error == win32::ERROR_SERVICE_EXISTS) {
            LogPrintf("Service already exitst");
        } else {
            LogPrintf("Service failed installing. ErrorCode %d\n", error);
        }
    }
    win32::CloseServiceHandle(manager);
}

void UninstallService() {
    WString name = ServiceName();
    if (!CheckServiceName(name)) {
        return;
    }
    WString folder = GetVarString(ConsoleVariables.Get(u"ServiceUnitFolder"), WString());
    win32::SC_HANDLE manager =
        win32::OpenSCManagerW(nullptr, UnitFolderOrNull(folder), win32::SC_MANAGER_CONNECT);
    if (manager == nullptr) {
        return;
    }
    win32::SC_HANDLE service =
        win32::OpenServiceW(manager, name.c_str(), win32::DELETE | win32::SERVICE_QUERY_STATUS);
    if (service == nullptr) {
        win32::CloseServiceHandle(manager);
        return;
    }
    win32::SERVICE_STATUS status{};
    if (win32::QueryServiceStatus(service, &status)) {
        if (status.dwCurrentState != win32::SERVICE_STOPPED) {
            LogPrintf("Service is still Running");
        } else if (win32::DeleteService(service)) {
            LogPrintf("Service uninstalled succesfully");
        } else {
            switch (win32::GetLastError()) {
                case win32::ERROR_ACCESS_DENIED:
                    LogPrintf("Access Denied while trying to remove service");
                    break;
                case win32::ERROR_INVALID_HANDLE:
                    LogPrintf("Handle invalid while trying to remove service");
                    break;
                case win32::ERROR_SERVICE_MARKED_FOR_DELETE:
                    LogPrintf("Service already marked for deletion");
                    break;
                default:
                    break;
            }
        }
    }
    win32::CloseServiceHandle(service);
    win32::CloseServiceHandle(manager);
}
