#pragma once
// The program's outermost control flow: the command line and its start-up options, and the run from
// the file providers to the shutdown.

#include "core/EngineString.h"
#include "platform/win32/Window.h"

#include <cstdint>
#include <vector>

// The command line split at every blank, left to right: consecutive blanks give empty tokens, nothing
// is trimmed and quotes have no meaning.
std::vector<WString> SplitCommandLineTokens(const WString& commandLine);

// Every token holding '=' sets the console variable named by the text before its first '=' to the
// text after it (no force); other tokens set nothing. A name that could not be saved to Config.cfg
// (empty, or holding a control character) is refused and logged.
void SetCommandLineVariables(const std::vector<WString>& tokens);

// Applies the options among the tokens, each by its first match ignoring case: a ".CFG" ending names
// the start script, "OutputFiles=1" mirrors read files, "ForcePath=1" makes the program's folder
// current, "Service=name" runs as that service when the service manager started the process.
// Always true.
bool ProcessStartupOptions(const std::vector<WString>& tokens);

// The whole run: file providers, engine set-up, the start script up to its first BLOCK, the console
// window or the devices, the module factories, the rest of the script, the main loop and the shutdown.
// Always 0.
int RunApplication();

// The start-up window's client rectangle: (0, 0, width, height) in full screen; windowed, centred on
// the desktop: left = (desktop right - width) / 2, top = (desktop bottom - height) / 2, divided
// towards zero.
win32::RECT StartupWindowRect(bool windowed, std::int32_t width, std::int32_t height,
                              const win32::RECT& desktop);
