// The program's entry: the command line, its options and the run.

#include "app/Application.h"
#include "core/Service.h"
#include "platform/win32/CodePage.h"

#include <climits>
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

WString WidenUtf8(const std::string& text) {
    if (text.empty() || text.size() > INT_MAX / 2) {
        return {};
    }
    int length = static_cast<int>(text.size());
    int n = win32::MultiByteToWideChar(win32::CP_UTF8, 0, text.data(), length, nullptr, 0);
    WString out(static_cast<std::size_t>(n), u'\0');
    win32::MultiByteToWideChar(win32::CP_UTF8, 0, text.data(), length, out.data(), n);
    return out;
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
    std::vector<WString> tokens = SplitCommandLineTokens(WidenUtf8(commandLine));
    SetCommandLineVariables(tokens);
    ProcessStartupOptions(tokens);
    // A service run has run the program already; it ends when the service stops.
    if (ServiceHasRun()) {
        return 0;
    }
    return RunApplication();
}
