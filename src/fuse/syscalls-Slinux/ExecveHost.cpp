// The real host calls behind ExecveHost.
#include "fuse/syscalls-Slinux/ExecveHost.h"

#include <errno.h>
#include <unistd.h>

namespace {

// Initial targets of the replaceable host calls; a successful execve never returns, so the line
// after it runs only on failure, with errno set.
int hostExecute(const char* path, char* const* argv, char* const* envp)
{
    execve(path, argv, envp);
    return errno;
}

int hostStat(const char* path, struct stat* out)
{
    return stat(path, out);
}

} // namespace

int (*ExecveHost::execute)(const char*, char* const*, char* const*) = hostExecute;
int (*ExecveHost::statPath)(const char*, struct stat*) = hostStat;
