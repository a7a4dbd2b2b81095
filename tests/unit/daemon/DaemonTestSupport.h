// Scratch directories and log capture for the daemon's unit tests.
#ifndef HELIART_TESTS_UNIT_DAEMON_DAEMONTESTSUPPORT_H
#define HELIART_TESTS_UNIT_DAEMON_DAEMONTESTSUPPORT_H

#include <string>

// A fresh directory under /tmp, removed with its files at the end.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    const std::string& path() const { return path_; }
    std::string file(const char* name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string readWholeFile(const std::string& path);
// Creates an empty file (a stand-in for a socket entry of the client directory).
void touchFile(const std::string& path);
// A pid that no process has (a child that has been reaped).
int goneProcessPid();
// Sends the daemon's log to a scratch file and forgets earlier state.
void captureDaemonLog(const std::string& path);

#endif
