// Helpers shared by the runtime foundation tests.
#ifndef HELIART_TESTS_FOUNDATION_FOUNDATIONTESTSUPPORT_H
#define HELIART_TESTS_FOUNDATION_FOUNDATIONTESTSUPPORT_H

#include "errorManager/tamber/ErrorManagerSwitches.h"
#include "errorManager/tamber/LogFileHandler.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadLockAccess.h"
#include "utility/Utility.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

// A context with only the fields that locks read: thread id, held-lock count, signal queue,
// cached partition. Built in zeroed storage so that no other subsystem's code is needed; the
// locks reach its fields through the thread layer's hooks, filled here as start-up would.
class LockTestContext {
public:
    LockTestContext()
    {
        installThreadLockAccess();
        memset(storage_, 0, sizeof storage_);
        get()->tid = (uint32_t)Utility::getThreadId();
    }
    ThreadContext* get() { return reinterpret_cast<ThreadContext*>(storage_); }
    ThreadContext* operator->() { return get(); }

private:
    alignas(ThreadContext) unsigned char storage_[sizeof(ThreadContext)];
};

// Puts the log back into its unopened state, logging to the given stream.
inline void resetLog(uint32_t stream, bool showWarnings = true)
{
    logFileHandler.descriptor = -1;
    logFileHandler.fileName[0] = '\0';
    logFileHandler.openFailure = 0;
    LOGFILE_STREAM = stream;
    SHOW_WARNINGS = showWarnings;
}

// A fresh directory under /tmp, removed with its files by the destructor.
class TemporaryDirectory {
public:
    TemporaryDirectory()
    {
        char pattern[] = "/tmp/heliart-test-XXXXXX";
        path_ = mkdtemp(pattern) != nullptr ? pattern : "";
    }
    ~TemporaryDirectory()
    {
        if (!path_.empty()) {
            std::string command = "rm -rf '" + path_ + "'";
            int ignored = system(command.c_str());
            (void)ignored;
        }
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string readWholeFile(const std::string& path);
void writeWholeFile(const std::string& path, const std::string& text);



#include <functional>

// What a child process did: its exit status (or -signal) and what it wrote to its standard
// output and standard error.
struct ChildResult {
    int status;
    std::string out;
    std::string err;
};

// Runs `body` in a forked child with its standard output and error captured; the child ends
// with status 0 when `body` returns.
ChildResult runInChild(const std::function<void()>& body, int timeoutSeconds = 60);
#endif
