#pragma once
// Test support: a pretended service manager. Its notify socket collects what the service reports, and
// ServiceManagerEnvironment names the variables a service finds in its environment. The socket calls
// stay in NotifySocket.cpp: the system's socket names would clash with the platform layer's.

#include <string>
#include <utility>
#include <vector>

class NotifySocket {
public:
    explicit NotifySocket(const std::string& socketPath);
    ~NotifySocket();
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    // Every message received so far, each followed by '|'.
    std::string Messages();

    std::string path;
    std::string all;
    int fd = -1;
};

// The variables of a service run by the manager: its invocation, the notify socket and the state file.
std::vector<std::pair<std::string, std::string>> ServiceManagerEnvironment(const std::string& invocation,
                                                                           const std::string& notifyPath,
                                                                           const std::string& statePath);
