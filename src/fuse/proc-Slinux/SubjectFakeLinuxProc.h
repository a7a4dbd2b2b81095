// The /proc entries of a translated process that cannot answer for itself (stopped, a zombie,
// in disk sleep or gone), built from what the host shows of its translator process with the
// translator's traces replaced: the name "[unknown]", parent pid 1, the listener thread not
// counted, x86 or fixed addresses.
#ifndef HELIART_FUSE_PROC_SLINUX_SUBJECTFAKELINUXPROC_H
#define HELIART_FUSE_PROC_SLINUX_SUBJECTFAKELINUXPROC_H

#include "fuse/Slinux/FileSyscallType.h"
#include "fuse/Slinux/ProcessInformation.h"

#include <stddef.h>
#include <sys/types.h>

struct timeval;
struct utimbuf;

class SubjectFakeLinuxProc {
public:
    static SyscallReturn doPread(ProcessInformation* owner, bool* isError, uid_t uid, int fd,
                                 const char* path, void* buffer, size_t count, off_t offset);
    static SyscallReturn doReadlink(ProcessInformation* owner, bool* isError, uid_t uid,
                                    const char* path, char* buffer, size_t size);
    static SyscallReturn doAccess(ProcessInformation* owner, bool* isError, uid_t uid,
                                  const char* path, int mode, int flags);
    static SyscallReturn doGenericGetdents(ProcessInformation* owner, bool* isError, uid_t uid,
                                           const char* path, int fd, void* buffer, int size,
                                           bool is64);
    static SyscallReturn doOldpathRename(pid_t pid, bool* isError, uid_t uid, const char* path,
                                         char* out, size_t outSize);
    // Nothing of such a process is changed from outside.
    static SyscallReturn doPwrite(bool* isError);
    static SyscallReturn doUtime(bool* isError);
    static SyscallReturn doUtimes(bool* isError);

    // A content block (delete[]) and its length; null with the length 0 (empty) or an errno.
    static char* getFakeProcData(ProcessInformation* owner, int fd, const char* path, int index,
                                 int* length);
    static char* getFakeProcSelfStatData(ProcessInformation* owner, int fd, int* length);
    static char* getFakeProcSelfStatusData(ProcessInformation* owner, int fd, int* length);
    static char* getFakeProcSelfCmdlineData(ProcessInformation* owner, int fd, int* length);

    // The state's letter and its status text; '?' and "? (unknown)" outside the known states.
    static char getStateAsChar(int32_t state);
    static const char* getStateAsString(int32_t state);
};

// Where the host's files of other processes are read ("/proc" unless a test points it at
// fixtures).
void setFakeProcRoot(const char* root);

#endif
