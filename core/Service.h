#pragma once
// Running the program as a system service, and installing and removing its service record.

#include "core/EngineString.h"

// Writes the service record of the service named by the console variable ServiceName, whose command
// line starts this program as that service; the console variable ServiceUnitFolder names the folder
// of the records when set. Logs and does nothing else on failure (a name that is not plain included).
void InstallService();

// Removes the service record named by ServiceName unless that service is running. Logs the outcome.
void UninstallService();

// Runs the program as the service `name` when the system's service manager started the process: the
// service reports its states, runApplication runs as its body and a stop request ends the engine's
// main loop. Returns at once when the process was not started as a service.
void RunAsService(const WString& name, int (*runApplication)());

// True once RunAsService has run the program as a service; the process then ends instead of running
// the program a second time.
bool ServiceHasRun();

// A service name is plain when it is not empty and holds only letters, digits, '_', '.' and '-'.
bool IsPlainServiceName(const WString& name);
