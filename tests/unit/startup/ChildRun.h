// Runs a step of start-up in a child process (start-up changes process-wide state and may end
// the process) and collects what the child wrote and how it ended.
#ifndef HELIART_TESTS_UNIT_STARTUP_CHILDRUN_H
#define HELIART_TESTS_UNIT_STARTUP_CHILDRUN_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

struct ChildResult {
    bool exited;
    int status;  // the exit status, or the signal when !exited
    std::string out;
    std::string err;
};

// The child runs `body`; when it returns, the child exits with status 0.
ChildResult runInChild(const std::function<void()>& body);

// An environment vector followed by an auxiliary vector, laid out as the kernel lays them out
// behind envp (with AT_ENTRY, so that a "-d<fd>" start is recognised, or with AT_EXECFD).
class FakeEnvironment {
public:
    explicit FakeEnvironment(std::vector<std::string> variables, int execFd = -1);
    char** envp() { return words_.data(); }

private:
    std::vector<std::string> variables_;
    std::vector<char*> words_;
};

// A mutable argv from texts (argv[0] is "heliart").
class FakeArguments {
public:
    explicit FakeArguments(std::vector<std::string> arguments);
    int argc() const { return int(words_.size()) - 1; }
    char** argv() { return words_.data(); }

private:
    std::vector<std::string> texts_;
    std::vector<char*> words_;
};

#endif
