#pragma once
// The service control manager with its Win32 meanings, over systemd. A service record is a systemd unit
// file "<name>.service" in a units folder (the manager's database); a service run is a process that
// systemd started for such a unit: its states go to systemd through the notify socket and to a state
// file that QueryServiceStatus reads, and a stop request (SIGTERM) is the stop control.
//
// The units folder is the database name given to OpenSCManagerW; null means the default: the system's
// units folder /etc/systemd/system when the process runs as root, else the user's units folder
// ($XDG_CONFIG_HOME or ~/.config, then systemd/user).
//
// A process counts as started by the service manager when systemd's INVOCATION_ID and NOTIFY_SOCKET
// environment variables are both set (the units written here are of the notify type, so systemd sets
// both for them).

#include "platform/win32/Types.h"

#include <string_view>

namespace win32 {

constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr DWORD ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;
constexpr DWORD ERROR_SERVICE_MARKED_FOR_DELETE = 1072;
constexpr DWORD ERROR_SERVICE_EXISTS = 1073;
constexpr DWORD ERROR_SERVICE_NOT_IN_EXE = 1083;

constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;

constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
constexpr DWORD DELETE = 0x10000;
constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;

constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr DWORD SERVICE_WIN32 = 0x30;
constexpr DWORD SERVICE_AUTO_START = 2;
constexpr DWORD SERVICE_DEMAND_START = 3;
constexpr DWORD SERVICE_ERROR_IGNORE = 0;

constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;

constexpr DWORD SERVICE_ACCEPT_STOP = 0x1;
constexpr DWORD SERVICE_ACCEPT_SHUTDOWN = 0x4;

constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 5;

struct SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
};
static_assert(sizeof(SERVICE_STATUS) == 28);

using LPSERVICE_MAIN_FUNCTIONW = void (*)(DWORD argc, WCHAR** argv);
using LPHANDLER_FUNCTION = void (*)(DWORD control);

struct SERVICE_TABLE_ENTRYW {
    const WCHAR* lpServiceName;
    LPSERVICE_MAIN_FUNCTIONW lpServiceProc;
};

struct ServiceManagerObject;
using SC_HANDLE = ServiceManagerObject*;
struct ServiceStatusObject;
using SERVICE_STATUS_HANDLE = ServiceStatusObject*;

// Connects the process to the service manager and runs the first service of the table (an own-process
// service has one) on a new thread; the calling thread becomes the dispatcher, which turns SIGTERM into
// the stop control. Returns TRUE when the service main has returned. FALSE with
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT at once when systemd did not start the process,
// ERROR_SERVICE_ALREADY_RUNNING when a dispatcher runs already, ERROR_INVALID_PARAMETER for an empty
// table.
BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* serviceTable);
// Registers the control handler of the running service; null with ERROR_SERVICE_NOT_IN_EXE when no
// dispatcher runs or the name is not its service, ERROR_INVALID_NAME for a name that is not plain.
// The handler is called on the dispatcher's thread.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(const WCHAR* serviceName, LPHANDLER_FUNCTION handler);
// Reports the status: to systemd (start pending, ready, stopping) and to the service's state file.
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status);

// A service name is plain when it is not empty and holds only letters, digits, '_', '.' and '-': the
// names the manager takes for its units.
bool IsPlainServiceName(std::u16string_view name);

// Opens the units folder (machine must be null or empty). With SC_MANAGER_CREATE_SERVICE a missing
// folder is created; else it must exist (ERROR_PATH_NOT_FOUND). ERROR_ACCESS_DENIED when it cannot be
// used.
SC_HANDLE OpenSCManagerW(const WCHAR* machineName, const WCHAR* databaseName, DWORD desiredAccess);
// Writes the unit "<name>.service". The name must be plain ([A-Za-z0-9_.-], else ERROR_INVALID_NAME);
// the command line is a Windows command line (a token in double quotes runs to the next quote, other
// tokens end at a blank) whose tokens become the unit's ExecStart, each quoted and escaped, so no token
// can add or change another. A display name or command line holding a control character, or a quote
// that is not closed, gives ERROR_INVALID_PARAMETER. ERROR_SERVICE_EXISTS when the unit exists. The
// load order group, tag, dependencies, account and password must be null (the service runs as the
// manager's own user). Start type SERVICE_AUTO_START gives the unit an install section.
SC_HANDLE CreateServiceW(SC_HANDLE manager, const WCHAR* serviceName, const WCHAR* displayName,
                         DWORD desiredAccess, DWORD serviceType, DWORD startType, DWORD errorControl,
                         const WCHAR* binaryPathName, const WCHAR* loadOrderGroup, DWORD* tagId,
                         const WCHAR* dependencies, const WCHAR* serviceStartName, const WCHAR* password);
// Opens an existing unit; ERROR_SERVICE_DOES_NOT_EXIST when there is none, ERROR_INVALID_NAME for a
// name that is not plain.
SC_HANDLE OpenServiceW(SC_HANDLE manager, const WCHAR* serviceName, DWORD desiredAccess);
// The service's state from its state file: the state its run last reported while that process lives,
// else stopped.
BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status);
// Removes the unit file and its state file. ERROR_ACCESS_DENIED when the folder does not allow it,
// ERROR_SERVICE_MARKED_FOR_DELETE when the unit is gone already, ERROR_INVALID_HANDLE for a handle
// that is not an opened service.
BOOL DeleteService(SC_HANDLE service);
BOOL CloseServiceHandle(SC_HANDLE handle);

} // namespace win32
