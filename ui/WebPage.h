#pragma once
// Showing a web page in the user's browser: the browser command comes from the registry's
// "http\shell\open\command" once per run, its program is started without a shell with the address as
// its one argument, and the game window is minimised. Only http and https addresses are opened.

#include "core/EngineString.h"

// The program of a browser command: leading blanks dropped; a quoted program runs to its closing
// quote, an unquoted one to the first blank. A program path holding a blank comes back in double
// quotes. Empty for an empty command.
WString BrowserProgram(const WString& command);

// True for an address beginning "http://" or "https://" (ignoring case) with something after it.
bool IsWebAddress(const WString& address);

// Starts `program` with `address`; true when it started.
using WebPageLauncher = bool (*)(const WString& program, const WString& address);
// Replaces the launcher (tests start nothing through it); null restores the shell's open operation.
void SetWebPageLauncher(WebPageLauncher launcher);

// Opens the address in the browser and minimises the game window when the browser started; other
// addresses are refused with a log line. True when the browser started.
bool OpenWebPage(const WString& address);
