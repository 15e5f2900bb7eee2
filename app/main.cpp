// The program's entry: the command line, its options and the run.

#include "app/Application.h"
#include "core/Service.h"
#include "platform/mfc/App.h"
#include "platform/win32/CodePage.h"
#include "platform/win32/Terminal.h"

#include <string>

int main(int argc, char** argv) {
    win32::KeepStandardStreamsOpen();
    // The class library's start-up (the console window's window form) takes the program's name.
    mfc::SaveProgramArguments(argc, argv);
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            commandLine += ' ';
        }
        commandLine += argv[i];
    }
    std::vector<WString> tokens = SplitCommandLineTokens(win32::FromUtf8(commandLine));
    SetCommandLineVariables(tokens);
    ProcessStartupOptions(tokens);
    // A service run has run the program already; it ends when the service stops.
    if (ServiceHasRun()) {
        return 0;
    }
    return RunApplication();
}
