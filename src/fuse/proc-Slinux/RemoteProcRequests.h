// Asking another translator process about the /proc entries of the subject process it runs:
// one request, one reply, over the daemon channel (or a transport a test puts in its place).
#ifndef HELIART_FUSE_PROC_SLINUX_REMOTEPROCREQUESTS_H
#define HELIART_FUSE_PROC_SLINUX_REMOTEPROCREQUESTS_H

#include "fuse/Slinux/FileSyscallType.h"
#include "fuse/Slinux/ProcessInformation.h"
#include "fuse/proc-Slinux/ProcRequestMessages.h"

#include <stddef.h>
#include <stdint.h>

class ThreadContext;
struct timeval;
struct utimbuf;

// A reply as the requester keeps it: the record's result and flag, a copy of the data.
struct RemoteProcReply {
    RemoteProcReply() : delivered(false), peerState(0), result(0), failed(false), data(nullptr),
                        size(0) {}
    ~RemoteProcReply();
    RemoteProcReply(const RemoteProcReply&) = delete;
    RemoteProcReply& operator=(const RemoteProcReply&) = delete;
    void setData(const void* bytes, size_t length);

    bool delivered;
    // When nothing came back: the peer's state letter seen while waiting ('T', 'Z', 'D', 'X'),
    // or 0.
    char peerState;
    int32_t result;
    bool failed;
    uint8_t* data;
    size_t size;
};

class ProcRequestTransport {
public:
    // Sends the record and the field block to `process` (a thread-group id) and waits for the
    // reply; false (with the peer's state) when none came.
    virtual bool exchange(ThreadContext* t, int32_t process, const ProcRequestRecord& record,
                          const uint8_t* block, size_t blockSize, RemoteProcReply* reply) = 0;
    // Whether `process` has a translator to ask at all (a process that no translator runs
    // cannot answer).
    virtual bool reaches(int32_t) { return true; }
    virtual ~ProcRequestTransport() {}
};
// Null puts the daemon channel back.
void setProcRequestTransport(ProcRequestTransport* transport);

namespace remoteProc {

// Reads go in requests of at most this many bytes; listings start at the smaller block.
constexpr size_t kReadChunk = 16384;
constexpr int kFirstListingBlock = 4096;

// Whether the owner's process is a translator process that requests can reach.
bool reachable(ProcessInformation* owner);
// One exchange about the owner's process; true when a reply came.
bool exchange(ThreadContext* t, ProcessInformation* owner, uint32_t kind, ProcRequest* fields,
              RemoteProcReply* reply);

// The operations as the /proc descriptor kind uses them; with no reply they fail as that kind
// says (ENOENT, EBADF for a write).
SyscallReturn stat(ThreadContext* t, ProcessInformation* owner, bool* isError, bool lstat,
                   const char* path, TargetStat64* out);
SyscallReturn statfs(ThreadContext* t, ProcessInformation* owner, bool* isError,
                     const char* path, size_t size, void* record);
SyscallReturn access(ThreadContext* t, ProcessInformation* owner, bool* isError,
                     const char* path, int mode, int flags);
SyscallReturn readlink(ThreadContext* t, ProcessInformation* owner, bool* isError,
                       const char* path, char* buffer, size_t size);
SyscallReturn getdents(ThreadContext* t, ProcessInformation* owner, bool* isError,
                       const char* path, void* buffer, int size, bool is64);
SyscallReturn write(ThreadContext* t, ProcessInformation* owner, bool* isError,
                    const char* path, const void* data, size_t count, uint64_t offset);
SyscallReturn utime(ThreadContext* t, ProcessInformation* owner, bool* isError,
                    const char* path, const struct utimbuf* times);
SyscallReturn utimes(ThreadContext* t, ProcessInformation* owner, bool* isError,
                     const char* path, const struct timeval* times);

// What answers a read when the process cannot: the fake view of it.
typedef SyscallReturn (*FakeRead)(ProcessInformation* owner, bool* isError, int fd,
                                  const char* path, void* buffer, size_t count, off_t offset);
// A read in chunks; a peer that stops answering while it runs has the whole read answered by
// `fallback`, other silences end the read with 0 bytes.
SyscallReturn read(ThreadContext* t, ProcessInformation* owner, bool* isError, int fd,
                   const char* path, void* buffer, size_t count, uint64_t offset,
                   FakeRead fallback);

// A translating request (chdir, mkdir, rmdir, unlink, mknod, symlink, link and rename sides,
// the exec path): the host path inside this process's world, or the errno.
int translate(ThreadContext* t, ProcessInformation* owner, uint32_t kind, const char* path,
              char* out, size_t size);
// The owner's root (or, for a path beginning with ".", its working directory) walked to the
// path's end, or its program: a host path inside this process's world, or the errno (EACCES
// when the owner does not answer).
int linkTarget(ThreadContext* t, ProcessInformation* owner, uint32_t kind, const char* path,
               char* out, size_t size);

} // namespace remoteProc

#endif
