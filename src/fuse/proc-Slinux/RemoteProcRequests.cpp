// The requester's side of /proc requests: building them, sending them to the owner's
// translator process, and taking the reply's data only where it belongs.
#include "fuse/proc-Slinux/RemoteProcRequests.h"
#include "fuse/proc-Slinux/OwnProcessLinks.h"
#include "fuse/proc-Slinux/ProcEmulation.h"

#include "daemonProtocol/PeerErrno.h"
#include "daemonProtocol/ProcessLiveness.h"
#include "fuse/common/BaseFuse.h"
#include "zvDaemon/client/DaemonPacket.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <utime.h>

namespace {

// Carries out /proc operations on another process by asking the translator that runs it. Each
// operation packs its arguments into a request, and exchange finds the owner's thread group and
// hands the request to the current transport, which fills a RemoteProcReply. The operation then
// looks at delivery, the failure flag and the sizes, in that order, before it copies data to the
// caller. The reply's numbers and paths come from another process, so lengths are held against
// both the data received and the caller's buffer. The transport pointer is the state that all
// operations share.
constexpr int32_t kProcRequestHandler = 0;
constexpr size_t kPathSize = BaseFuse::kPathBufferSize;
constexpr size_t kStatfsRecordSize = 120;

// The transport in use unless another is set: one blocking packet to the process for each
// exchange.
class ChannelTransport : public ProcRequestTransport {
public:
    bool exchange(ThreadContext* t, int32_t process, const ProcRequestRecord& record,
                  const uint8_t* block, size_t blockSize, RemoteProcReply* reply) override
    {
        DaemonPacket packet(process, &record, kProcRequestHandler);
        if (block != nullptr && blockSize > 0)
            packet.addPayload(block, blockSize);
        // Without an answer only peerState is filled in; read uses it to choose its fallback.
        if (packet.blockingSendRecv(t, false) != 0 || packet.replyFixed == nullptr) {
            reply->peerState = packet.peerState;
            return false;
        }
        ProcRequestRecord answer;
        memcpy(&answer, packet.replyFixed, sizeof answer);
        reply->result = answer.result;
        reply->failed = answer.errorFlag != 0;
        // The reply takes its own copy, which stays valid when the packet goes at the end of this
        // method.
        reply->setData(packet.replyExtra, packet.replyExtraSize);
        return true;
    }
    bool reaches(int32_t process) override { return hasClientSocket(process); }
};

ChannelTransport channelTransport;
ProcRequestTransport* transport = &channelTransport;

// The errno goes in as a positive number; only the flag tells it from a result.
SyscallReturn fail(bool* isError, int error)
{
    *isError = true;
    return SyscallReturn(error);
}

// The reply's result as the operation's: the errno when flagged. Another process's answer is
// believed only where it could be the kernel's: a negative success is an I/O error too.
SyscallReturn replied(const RemoteProcReply& reply, bool* isError)
{
    if (reply.failed)
        return fail(isError, peerErrno(reply.result));
    if (reply.result < 0)
        return fail(isError, EIO);
    return SyscallReturn(reply.result);
}

// A path from another process is taken only inside this process's world, or as the very /proc
// path that was asked about when that is no link (which the host's /proc then serves).
bool acceptablePath(const char* path, const char* asked)
{
    // The world test looks at the text's front: "<root>/../x" would pass it.
    for (const char* c = path; *c; ++c) {
        // Refuses "/./" and "/../" inside the path and "/." or "/.." at its end. Names that merely
        // begin with dots, such as "/.profile" or "/..x", pass.
        if (*c == '/' && c[1] == '.' &&
            (c[2] == '/' || c[2] == '\0' || (c[2] == '.' && (c[3] == '/' || c[3] == '\0'))))
            return false;
    }
    if (BaseFuse::isPathInSubjectWorld(path, BaseFuse::WORLD_ROOT))
        return true;
    // Without an asked path, as from linkTarget, only the world test above can accept.
    if (asked == nullptr || strcmp(path, asked) != 0)
        return false;
    char* rest = nullptr;
    // PROC_SELF_FD with no rest is accepted even where its class counts as a link entry.
    return !ownProcessLinks::isLinkEntry(ProcEmulation::classifyPath(path, &rest)) ||
           (ProcEmulation::classifyPath(path, &rest) == PROC_SELF_FD &&
            !ownProcessLinks::hasRest(rest));
}

// Copies the reply's zero-terminated path into out; 0 or the errno.
int replyPath(const RemoteProcReply& reply, const char* asked, char* out, size_t size)
{
    // A flagged reply without a positive errno becomes EINVAL, because 0 would tell the caller
    // that the path is good.
    if (reply.failed)
        return reply.result > 0 ? peerErrno(reply.result) : EINVAL;
    size_t length = reply.data ? strnlen(reinterpret_cast<const char*>(reply.data), reply.size)
                               : reply.size;
    // A length equal to the reply's size means that no NUL was found, and a path must leave room
    // for its NUL in `out`: "/a/b" needs a reply and a buffer of at least 5 bytes.
    if (reply.data == nullptr || length == reply.size || length >= size)
        return EACCES;
    // The copy comes before the check, so `out` is also filled when EACCES is returned; callers
    // may use it only after 0.
    memcpy(out, reply.data, length + 1);
    return acceptablePath(out, asked) ? 0 : EACCES;
}

} // namespace

RemoteProcReply::~RemoteProcReply()
{
    free(data);
}

// Frees the former data first, so `bytes` must not point into it. An empty answer leaves a null
// pointer and size 0, which the size checks of the operations rely on.
void RemoteProcReply::setData(const void* bytes, size_t length)
{
    free(data);
    data = nullptr;
    size = 0;
    if (bytes == nullptr || length == 0)
        return;
    data = static_cast<uint8_t*>(malloc(length));
    memcpy(data, bytes, length);
    size = length;
}

// Null brings back the channel transport. Only the pointer is kept, so a replacement must outlive
// its use here.
void setProcRequestTransport(ProcRequestTransport* replacement)
{
    transport = replacement ? replacement : &channelTransport;
}

namespace remoteProc {

bool reachable(ProcessInformation* owner)
{
    // The group has to be resolved first, as sockets are looked up by process and the owner may be
    // a mere thread. A group that stays unknown counts as unreachable.
    ProcessInformation::resolveThreadGroup(owner, nullptr);
    return owner->threadGroupId > 0 && transport->reaches(owner->threadGroupId);
}

// Sends one request and tells whether an answer came. True says nothing about success: the callers
// still have to look at reply->failed.
bool exchange(ThreadContext* t, ProcessInformation* owner, uint32_t kind, ProcRequest* fields,
              RemoteProcReply* reply)
{
    ProcRequestRecord record;
    // Clears the fields that are not set here, so that no leftover stack bytes are sent.
    memset(&record, 0, sizeof record);
    record.kind = kind;
    record.pid = owner->pid;
    ProcessInformation::resolveThreadGroup(owner, nullptr);
    if (owner->threadGroupId <= 0) {
        // With no known group there is nobody to ask. The owner is reported as gone, which leads
        // read to its fallback.
        reply->peerState = 'X';
        return false;
    }
    // A request without fields, such as the one for the exe path, is the record alone.
    const uint8_t* block = fields ? fields->getBuffer() : nullptr;
    size_t blockSize = fields ? size_t(fields->getBufferSize()) : 0;
    reply->delivered =
        transport->exchange(t, owner->threadGroupId, record, block, blockSize, reply);
    return reply->delivered;
}

SyscallReturn stat(ThreadContext* t, ProcessInformation* owner, bool* isError, bool lstat,
                   const char* path, TargetStat64* out)
{
    ProcPathQueryRequest fields(path);
    RemoteProcReply reply;
    if (!exchange(t, owner, lstat ? PROC_REQ_LSTAT64 : PROC_REQ_STAT64, &fields, &reply))
        return fail(isError, ENOENT);
    // The flag is looked at before the size, since a failure need not bring a record and its errno
    // must not turn into EIO.
    if (reply.failed)
        return replied(reply, isError);
    // A success without the whole record would hand the caller what its buffer held before.
    if (reply.size < sizeof *out)
        return fail(isError, EIO);
    memcpy(out, reply.data, sizeof *out);
    return replied(reply, isError);
}

SyscallReturn statfs(ThreadContext* t, ProcessInformation* owner, bool* isError,
                     const char* path, size_t size, void* record)
{
    ProcPathQueryRequest fields(path);
    RemoteProcReply reply;
    if (!exchange(t, owner, PROC_REQ_STATFS64, &fields, &reply))
        return fail(isError, ENOENT);
    if (reply.failed)
        return replied(reply, isError);
    // The full 120 bytes are required even if the caller wants fewer. A caller's size of 88 then
    // gets the first 88; one of 128 gets 120 and keeps its last 8 bytes as they were.
    if (reply.size < kStatfsRecordSize)
        return fail(isError, EIO);
    memcpy(record, reply.data, size < kStatfsRecordSize ? size : kStatfsRecordSize);
    return replied(reply, isError);
}

SyscallReturn access(ThreadContext* t, ProcessInformation* owner, bool* isError,
                     const char* path, int mode, int flags)
{
    ProcAccessRequest fields(path, mode, flags);
    RemoteProcReply reply;
    if (!exchange(t, owner, PROC_REQ_ACCESS, &fields, &reply))
        return fail(isError, ENOENT);
    // The answer is the result alone, so there is no data to check.
    return replied(reply, isError);
}

SyscallReturn readlink(ThreadContext* t, ProcessInformation* owner, bool* isError,
                       const char* path, char* buffer, size_t size)
{
    ProcReadlinkRequest fields(path, size);
    RemoteProcReply reply;
    if (!exchange(t, owner, PROC_REQ_READLINK, &fields, &reply))
        return fail(isError, ENOENT);
    if (reply.failed)
        return replied(reply, isError);
    // The result is the number of bytes in the data; zero or less copies nothing.
    size_t length = reply.result > 0 ? size_t(reply.result) : 0;
    // The first test keeps the copy inside the received data, the second inside the caller's
    // buffer.
    if (length > reply.size || length > size)
        return fail(isError, EINVAL);
    memcpy(buffer, reply.data, length);
    return SyscallReturn(length);
}

SyscallReturn getdents(ThreadContext* t, ProcessInformation* owner, bool* isError,
                       const char* path, void* buffer, int size, bool is64)
{
    ProcGetdentsRequest fields(path, uint32_t(size));
    RemoteProcReply reply;
    if (!exchange(t, owner, is64 ? PROC_REQ_GETDENTS64 : PROC_REQ_GETDENTS, &fields, &reply))
        return fail(isError, ENOENT);
    if (reply.failed)
        return replied(reply, isError);
    // As in readlink, the result counts the bytes of the entries and must fit both the data and
    // the buffer.
    size_t length = reply.result > 0 ? size_t(reply.result) : 0;
    if (length > reply.size || length > size_t(size))
        return fail(isError, EINVAL);
    memcpy(buffer, reply.data, length);
    return SyscallReturn(length);
}

SyscallReturn write(ThreadContext* t, ProcessInformation* owner, bool* isError,
                    const char* path, const void* data, size_t count, uint64_t offset)
{
    ProcWriteRequest fields(path, count, offset, data);
    RemoteProcReply reply;
    // An undelivered write is EBADF, where the operations on paths above give ENOENT.
    if (!exchange(t, owner, PROC_REQ_WRITE, &fields, &reply))
        return fail(isError, EBADF);
    // More bytes written than were given cannot be true: 5 for a count of 4 is an I/O error.
    if (!reply.failed && reply.result > 0 && uint64_t(reply.result) > count)
        return fail(isError, EIO);
    return replied(reply, isError);
}

SyscallReturn utime(ThreadContext* t, ProcessInformation* owner, bool* isError,
                    const char* path, const struct utimbuf* times)
{
    ProcUtimeRequest fields(path);
    // Null times leave noTimes as the constructor set it. One ProcTimes holds both the access and
    // the modification time here; utimes uses one for each, as seconds and microseconds.
    if (times) {
        fields.noTimes = 0;
        fields.times[0] = ProcTimes{int64_t(times->actime), int64_t(times->modtime)};
    }
    RemoteProcReply reply;
    if (!exchange(t, owner, PROC_REQ_UTIME, &fields, &reply))
        return fail(isError, ENOENT);
    return replied(reply, isError);
}

SyscallReturn utimes(ThreadContext* t, ProcessInformation* owner, bool* isError,
                     const char* path, const struct timeval* times)
{
    ProcUtimesRequest fields(path);
    if (times) {
        fields.noTimes = 0;
        for (int i = 0; i < 2; ++i)
            fields.times[i] = ProcTimes{int64_t(times[i].tv_sec), int64_t(times[i].tv_usec)};
    }
    RemoteProcReply reply;
    if (!exchange(t, owner, PROC_REQ_UTIMES, &fields, &reply))
        return fail(isError, ENOENT);
    return replied(reply, isError);
}

// Reads in chunks of at most kReadChunk, each a request of its own with its own offset; a count of
// two chunks and 10 bytes takes up to three. An error in a later chunk fails the whole read,
// although earlier bytes are already in the buffer.
SyscallReturn read(ThreadContext* t, ProcessInformation* owner, bool* isError, int fd,
                   const char* path, void* buffer, size_t count, uint64_t offset,
                   FakeRead fallback)
{
    size_t total = 0;
    uint64_t position = offset;
    while (total < count) {
        size_t chunk = count - total < kReadChunk ? count - total : kReadChunk;
        ProcReadRequest fields(path, chunk, position);
        RemoteProcReply reply;
        if (!exchange(t, owner, PROC_REQ_READ, &fields, &reply)) {
            // The order matters: position plus 2 is the host state code of ProcessInformation, so
            // T gives 2, Z 3, D 4 and X 5.
            static const char letters[] = "TZDX";
            const char* found = reply.peerState ? strchr(letters, reply.peerState) : nullptr;
            if (found == nullptr || fallback == nullptr)
                return SyscallReturn(0);
            owner->hostState = int32_t(found - letters) + 2;
            *isError = false;
            // The fallback does the whole read anew, from the first offset and with the full
            // count, over chunks already copied.
            return fallback(owner, isError, fd, path, buffer, count, off_t(offset));
        }
        if (reply.failed)
            return fail(isError, peerErrno(reply.result));
        if (reply.result == 0)
            break;
        // An unflagged negative result is taken as a negated errno: -2 is passed on as 2. Below
        // -4095 it can be no errno, and 0 is passed instead.
        if (reply.result < 0)
            return fail(isError, peerErrno(reply.result < -4095 ? 0 : -reply.result));
        size_t got = size_t(reply.result);
        // Checked against this chunk rather than the whole count, so the copy cannot pass the
        // caller's buffer.
        if (got > chunk || got > reply.size)
            return fail(isError, EIO);
        memcpy(static_cast<uint8_t*>(buffer) + total, reply.data, got);
        total += got;
        position += got;
        // A short chunk ends the read without asking again.
        if (got < chunk)
            break;
    }
    return SyscallReturn(total);
}

// Returns 0 or an errno, not a SyscallReturn. The kind decides which layout the fields have, and
// each branch sends before its fields go out of scope.
int translate(ThreadContext* t, ProcessInformation* owner, uint32_t kind, const char* path,
              char* out, size_t size)
{
    RemoteProcReply reply;
    bool delivered;
    if (kind == PROC_REQ_CHDIR) {
        ProcChdirRequest fields(path, kPathSize);
        delivered = exchange(t, owner, kind, &fields, &reply);
    } else if (kind == PROC_REQ_TRANSLATE_PATH) {
        ProcPathQueryRequest fields(path);
        delivered = exchange(t, owner, kind, &fields, &reply);
    } else {
        ProcTwoPathRequest fields(path, int32_t(kPathSize));
        delivered = exchange(t, owner, kind, &fields, &reply);
    }
    if (!delivered)
        return ENOENT;
    // Passing the asked path lets the owner answer with that same /proc path, if it is no link.
    return replyPath(reply, path, out, size);
}

int linkTarget(ThreadContext* t, ProcessInformation* owner, uint32_t kind, const char* path,
               char* out, size_t size)
{
    ProcessInformation::resolveHostState(owner);
    // Only running (0), sleeping (1) and unknown (-1) owners are asked. For a stopped, dead or
    // uninterruptible one the answer is EACCES without a request.
    if (owner->hostState > 1)
        return EACCES;
    RemoteProcReply reply;
    bool delivered;
    if (kind == PROC_REQ_ROOT_PATH) {
        ProcPathQueryRequest fields(path);
        delivered = exchange(t, owner, kind, &fields, &reply);
    } else {
        delivered = exchange(t, owner, PROC_REQ_EXE_PATH, nullptr, &reply);
    }
    if (!delivered)
        return EACCES;
    // No asked path is given, so a target outside this process's world is refused with EACCES.
    return replyPath(reply, nullptr, out, size);
}

} // namespace remoteProc
