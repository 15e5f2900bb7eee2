// The program's entry: the command line, its options and the run.

#include "app/Application.h"
#include "core/Service.h"
#include "platform/win32/CodePage.h"

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// A standard stream that is closed would hand its number to the next file opened, and the console
// would then read or write that file: such a stream is opened on /dev/null.
void KeepStandardStreamsOpen() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1) {
            ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    KeepStandardStreamsOpen();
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
