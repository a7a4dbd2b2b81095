// Scratch directories and log capture for the daemon's unit tests.
#include "DaemonTestSupport.h"

#include "daemon/DaemonLog.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

// Backs the tests with real files and processes: a scratch directory lives as long as its object,
// and the file helpers take full paths, such as those its file() builds.
ScratchDirectory::ScratchDirectory()
{
    char pattern[] = "/tmp/hd-XXXXXX";
    path_ = mkdtemp(pattern);
}

ScratchDirectory::~ScratchDirectory()
{
    std::string command = "rm -rf '" + path_ + "'";
    (void)!system(command.c_str());
}

std::string readWholeFile(const std::string& path)
{
    std::string text;
    int descriptor = open(path.c_str(), O_RDONLY);
    // A file that can't be opened reads as empty text, just like an empty file.
    if (descriptor < 0)
        return text;
    char buffer[4096];
    long got;
    while ((got = read(descriptor, buffer, sizeof(buffer))) > 0)
        text.append(buffer, got);
    close(descriptor);
    return text;
}

void touchFile(const std::string& path)
{
    // Without O_TRUNC, an existing file keeps its contents.
    int descriptor = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    if (descriptor >= 0)
        close(descriptor);
}

int goneProcessPid()
{
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    // Until this wait, the exited child is a zombie that still holds its pid.
    waitpid(child, nullptr, 0);
    return child;
}

void captureDaemonLog(const std::string& path)
{
    // Static, so the characters handed to setPath stay valid after the return, until the next
    // call.
    static std::string kept;
    kept = path;
    daemonLogFile.reset();
    daemonLogFile.setPath(kept.c_str());
}
