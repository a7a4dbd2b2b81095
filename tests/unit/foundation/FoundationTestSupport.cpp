// Helpers shared by the runtime foundation tests.
#include "FoundationTestSupport.h"

#include <fstream>
#include <sstream>

// Reads and writes whole files, and runs test code in a forked child. The child's standard output
// and error go to temporary files, which the parent rewinds and reads once the child has ended.
// Long output therefore cannot block the child, as a full pipe would while the parent waits.
std::string readWholeFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeWholeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
}

#include <fcntl.h>
#include <stdio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

static std::string readDescriptor(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, (size_t)n);
    return text;
}

ChildResult runInChild(const std::function<void()>& body, int timeoutSeconds)
{
    char outName[] = "/tmp/heliart-child-out-XXXXXX";
    char errName[] = "/tmp/heliart-child-err-XXXXXX";
    int outFd = mkstemp(outName);
    int errFd = mkstemp(errName);
    // Text still buffered at the fork would be written by both processes and end up in the child's
    // capture.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(outFd, 1);
        dup2(errFd, 2);
        alarm((unsigned)timeoutSeconds);
        body();
        fflush(stdout);
        fflush(stderr);
        // _exit() does not flush stdio, hence the two calls before it.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ChildResult result;
    // A child killed by the alarm gives -14, the negative of SIGALRM.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    lseek(outFd, 0, SEEK_SET);
    lseek(errFd, 0, SEEK_SET);
    result.out = readDescriptor(outFd);
    result.err = readDescriptor(errFd);
    close(outFd);
    close(errFd);
    unlink(outName);
    unlink(errName);
    return result;
}
