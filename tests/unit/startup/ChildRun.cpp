/*
 * Forks a child to run a callable, with standard output and error redirected into two pipes, reads
 * both pipes until they close, and then waits for the child and reports its text and how it ended.
 * It also builds the argument, environment and auxiliary vectors that start-up code reads as raw
 * pointer arrays, each pointing into strings owned by the same object.
 */
#include "ChildRun.h"

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Polls both pipes at once, because a child blocked on a full error pipe would hang a parent that
// read only the output pipe first.
void drain(int outFd, int errFd, std::string* out, std::string* err)
{
    struct pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    int open = 2;
    char buffer[4096];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                fds[i].fd = -1;
                --open;
                continue;
            }
            (i == 0 ? out : err)->append(buffer, size_t(n));
        }
    }
}

} // namespace

ChildResult runInChild(const std::function<void()>& body)
{
    int outPipe[2], errPipe[2];
    ChildResult result{false, -1, "", ""};
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0)
        return result;
    // Text still buffered here would be inherited by the child and turn up in result.out.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        body();
        fflush(stdout);
        _exit(0);
    }
    // While the parent holds a write end, read() never reports end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    drain(outPipe[0], errPipe[0], &result.out, &result.err);
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exited = WIFEXITED(status);
    result.status = result.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    return result;
}

FakeEnvironment::FakeEnvironment(std::vector<std::string> variables, int execFd)
    : variables_(std::move(variables))
{
    for (std::string& v : variables_)
        words_.push_back(&v[0]);
    words_.push_back(nullptr);
    auto pair = [this](uint64_t type, uint64_t value) {
        words_.push_back(reinterpret_cast<char*>(type));
        words_.push_back(reinterpret_cast<char*>(value));
    };
    pair(AT_PAGESZ, 4096);
    if (execFd >= 0)
        pair(AT_EXECFD, uint64_t(execFd));
    pair(AT_ENTRY, 0x8048000);
    pair(AT_NULL, 0);
}

FakeArguments::FakeArguments(std::vector<std::string> arguments)
{
    texts_.push_back("heliart");
    for (std::string& a : arguments)
        texts_.push_back(a);
    // Runs only once texts_ is complete, since its growth moves the strings these pointers refer
    // to.
    for (std::string& t : texts_)
        words_.push_back(&t[0]);
    words_.push_back(nullptr);
}
