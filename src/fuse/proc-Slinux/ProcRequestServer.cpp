// Serving other translator processes' /proc requests with this process's own /proc server, on
// the listener thread. The requester gets what a local caller with its uid would get: the
// records of every process are readable by all, but what reaches into the process (its
// environment, memory maps, links, writes and path translations) needs root or the subject's
// effective uid, as the kernel has it.
#include "fuse/proc-Slinux/ProcRequestServer.h"
#include "fuse/proc-Slinux/OwnProcessLinks.h"
#include "fuse/proc-Slinux/ProcEmulation.h"
#include "fuse/proc-Slinux/SubjectLinuxProc.h"
#include "fuse/proc-Slinux/SubjectLinuxProcSupport.h"

#include "fuse/common/BaseFuse.h"
#include "subjectMachineStateManager/common/ThreadManager.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <utime.h>

using namespace subjectProc;
using namespace ownProcessLinks;

namespace {

// The listener's own context while it serves: the locks the operations take need one.
thread_local ThreadContext* servingThread = nullptr;

// Sets the serving context for one scope and puts the former one back on every way out, so that
// currentThread and isServingRequest change only while a request is served.
class ServingAs {
public:
    explicit ServingAs(ThreadContext* context) : saved(servingThread)
    {
        // A null context leaves the slot as it was, and currentThread goes on looking up the
        // thread itself.
        if (context)
            servingThread = context;
    }
    ~ServingAs() { servingThread = saved; }

private:
    ThreadContext* saved;
};

// The 144 bytes also size the zero block that serve sends for a failed stat.
static_assert(sizeof(TargetStat64) == 144, "the stat record travels as 144 bytes");
constexpr size_t kStatfsRecordSize = 120;
constexpr size_t kPathSize = BaseFuse::kPathBufferSize;

// One answer: the reply record and the data behind it (owned by the caller's buffers).
struct Answer {
    ProcRequestRecord record;
    const void* data;
    size_t size;

    // The record is zeroed in full, so its padding and reserved bytes carry nothing from the stack
    // to the requester.
    explicit Answer(uint32_t kind) : record(), data(nullptr), size(0)
    {
        record.kind = procReplyKind(kind);
    }
    // The result is the positive errno, marked by the flag. Dropping data here frees nothing: the
    // buffer stays with the caller's owned pointer.
    void fail(int error)
    {
        record.result = error;
        record.errorFlag = 1;
        data = nullptr;
        size = 0;
    }
    // An operation's result; data only as the caller then adds it.
    bool take(SyscallReturn result, bool failed)
    {
        record.result = int32_t(result);
        record.errorFlag = failed ? 1 : 0;
        return !failed;
    }
};

bool isThreadOfThisProcess(long tid)
{
    // The process's own pid is accepted without the thread manager. Any other id must be positive
    // before it is cast to unsigned for the lookup.
    if (tid == long(getpid()))
        return true;
    return tid > 0 && threadManager && threadManager->findContextByTid(uint32_t(tid));
}

// "." and ".." components and slash runs never come from a requester's canonical path; a path
// that has them would walk the host's /proc outside the entry.
bool isCanonical(const char* path)
{
    // Looks ahead from each slash, and each test reads a further character only when the one
    // before it was no terminator. "/proc/7/../maps" fails at the slash after 7, while a name such
    // as "..x" and a single slash at the end pass.
    for (const char* c = path; *c; ++c) {
        if (*c != '/')
            continue;
        if (c[1] == '/')
            return false;
        if (c[1] == '.' && (c[2] == '/' || c[2] == '\0'))
            return false;
        if (c[1] == '.' && c[2] == '.' && (c[3] == '/' || c[3] == '\0'))
            return false;
    }
    return true;
}

// 0 when the path is an entry of this process's own directory, as the record's pid names it;
// otherwise ENOENT (nothing outside it is served, /proc/kmsg included).
int ownDirectoryError(const char* path, int32_t pid, pid_t listenerTid, Entry* entry)
{
    // The path has to name the process by number: "/proc/self/..." is refused, since self would
    // mean this process and not the requester.
    if (path == nullptr || strncmp(path, "/proc/", 6) != 0 || path[6] < '0' || path[6] > '9')
        return ENOENT;
    if (strlen(path) >= kPathSize || !isCanonical(path))
        return ENOENT;
    // The number must end at a slash or at the end of the path, so "/proc/12ab" is no entry. It
    // must also equal the record's pid: a record for 412 cannot carry a path under /proc/413. The
    // listener's own tid is refused even if the thread lookup would find it.
    char* after = nullptr;
    long named = strtol(path + 6, &after, 10);
    if ((*after != '\0' && *after != '/') || named != long(pid) || named == long(listenerTid) ||
        !isThreadOfThisProcess(named))
        return ENOENT;
    *entry = classify(path);
    // Entries sorted before PROC_SELF are not of the process's directory. A hidden entry passes
    // whatever its place in that order, because unservedError and the operation decide what to
    // answer for it.
    if (entry->index == PROC_HOST || (entry->index < PROC_SELF && entry->index != PROC_HIDDEN))
        return ENOENT;
    // A second id after task/ is checked as well. In "/proc/412/task/9/stat" both 412 and 9 must
    // belong to this process. A name that is no number parses as 0 and is refused.
    const char* task = strstr(path, "/task/");
    if (task && !isThreadOfThisProcess(strtol(task + 6, nullptr, 10)))
        return ENOENT;
    return 0;
}

// What needs root or the subject's effective uid: all that reaches into the process.
bool needsOwnerRights(uint32_t kind, const Entry& entry)
{
    // The answer depends on whether the operation passes through a link. stat, statfs and access
    // follow it, so they need the rights for every link entry but the bare fd directory. lstat
    // examines the link itself and needs them only when the path goes on below the entry.
    const int index = entry.index;
    const bool link = isLinkEntry(index);
    switch (kind) {
    case PROC_REQ_STAT64:
    case PROC_REQ_STATFS64:
    case PROC_REQ_ACCESS:
        return link && !(index == PROC_SELF_FD && !hasRest(entry.rest));
    case PROC_REQ_LSTAT64:
        return link && hasRest(entry.rest);
    case PROC_REQ_READ:
        return link || index == PROC_SELF_ENVIRON || index == PROC_SELF_AUXV ||
               index == PROC_SELF_MAPS;
    case PROC_REQ_READLINK:
    case PROC_REQ_GETDENTS:
    case PROC_REQ_GETDENTS64:
        return link;
    case PROC_REQ_NOOP:
        return false;
    // Writes, time changes, chdir and all path translations end here. A kind added later needs the
    // rights too until it gets a case of its own.
    default:
        return true;
    }
}

// Gives the column of the action table that tells whether an entry is emulated for this kind.
// SUBJECT_PROC_COLUMN_COUNT stands for a kind that has no column, and unservedError then lets it
// pass.
SubjectProcColumn columnOf(uint32_t kind)
{
    switch (kind) {
    case PROC_REQ_STAT64:
    case PROC_REQ_LSTAT64: return SUBJECT_PROC_STAT;
    case PROC_REQ_READ: return SUBJECT_PROC_PREAD;
    case PROC_REQ_READLINK: return SUBJECT_PROC_READLINK;
    case PROC_REQ_GETDENTS:
    case PROC_REQ_GETDENTS64: return SUBJECT_PROC_GETDENTS;
    case PROC_REQ_ACCESS: return SUBJECT_PROC_ACCESS;
    case PROC_REQ_UTIME:
    case PROC_REQ_UTIMES: return SUBJECT_PROC_UTIME;
    case PROC_REQ_STATFS64: return SUBJECT_PROC_STATFS;
    case PROC_REQ_CHDIR: return SUBJECT_PROC_CHDIR;
    default: return SUBJECT_PROC_COLUMN_COUNT;
    }
}

// A local caller of an entry the own server does not emulate would end; a requester gets
// EINVAL. Writes go only to the entries that take them, as locally.
int unservedError(uint32_t kind, const Entry& entry)
{
    // Zero leaves the answer for a hidden entry to the operation itself. Path translation goes
    // straight to resolve with the entry's index, so it gets its ENOENT here.
    if (entry.index == PROC_HIDDEN)
        return kind == PROC_REQ_TRANSLATE_PATH ? ENOENT : 0;
    if (kind == PROC_REQ_WRITE)
        return entry.index == PROC_SELF_ATTR_EXEC || entry.index == PROC_SELF_ATTR_FSCREATE ||
                       entry.index == PROC_SELF_MAPPED_BASE
                   ? 0
                   : EACCES;
    // Must come before the column lookup: this kind has no column and would otherwise pass for
    // entries that are not links.
    if (kind == PROC_REQ_TRANSLATE_PATH)
        return isLinkEntry(entry.index) ? 0 : EACCES;
    SubjectProcColumn column = columnOf(kind);
    if (column == SUBJECT_PROC_COLUMN_COUNT)
        return 0;
    return subjectProcAction(column, entry.index) == NOT_EMULATED ? EINVAL : 0;
}

// The signature shared by the operations that turn one path into another, so that serveDecoded can
// call each of them in the same way.
typedef SyscallReturn (*Translation)(pid_t, bool*, uid_t, const char*, char*, size_t);

// A null result is also serveDecoded's test for whether a kind belongs to this group. Each kind
// listed here must decode to a ProcTwoPathRequest, since its outSize is read through a cast to
// that class. Chdir is left out because its size is a 64-bit field.
Translation translationOf(uint32_t kind)
{
    switch (kind) {
    case PROC_REQ_LINK_OLD: return &SubjectLinuxProc::doOldpathLink;
    case PROC_REQ_LINK_NEW: return &SubjectLinuxProc::doNewpathLink;
    case PROC_REQ_UNLINK: return &SubjectLinuxProc::doUnlink;
    case PROC_REQ_RENAME_OLD: return &SubjectLinuxProc::doOldpathRename;
    case PROC_REQ_RENAME_NEW: return &SubjectLinuxProc::doNewpathRename;
    case PROC_REQ_MKDIR: return &SubjectLinuxProc::doMkdir;
    case PROC_REQ_RMDIR: return &SubjectLinuxProc::doRmdir;
    case PROC_REQ_MKNOD: return &SubjectLinuxProc::doMknod;
    case PROC_REQ_SYMLINK: return &SubjectLinuxProc::doNewpathSymlink;
    default: return nullptr;
    }
}

// Decodes the field block of a kind into the matching message; null for kinds without one.
ProcRequest* decoderOf(uint32_t kind)
{
    // The class chosen here must match the cast for the same kind in serveDecoded, which checks
    // nothing. The caller owns the object.
    switch (kind) {
    case PROC_REQ_STAT64:
    case PROC_REQ_LSTAT64:
    case PROC_REQ_STATFS64:
    case PROC_REQ_TRANSLATE_PATH:
    case PROC_REQ_ROOT_PATH: return new ProcPathQueryRequest;
    case PROC_REQ_READ: return new ProcReadRequest;
    case PROC_REQ_WRITE: return new ProcWriteRequest;
    case PROC_REQ_READLINK: return new ProcReadlinkRequest;
    case PROC_REQ_GETDENTS: return new ProcGetdentsRequest;
    case PROC_REQ_GETDENTS64: return new ProcGetdents64Request;
    case PROC_REQ_ACCESS: return new ProcAccessRequest;
    case PROC_REQ_UTIME: return new ProcUtimeRequest;
    case PROC_REQ_UTIMES: return new ProcUtimesRequest;
    case PROC_REQ_CHDIR: return new ProcChdirRequest;
    case PROC_REQ_RENAME_OLD:
    case PROC_REQ_RENAME_NEW: return new ProcRenameRequest;
    case PROC_REQ_SYMLINK: return new ProcSymlinkRequest;
    case PROC_REQ_UNLINK: return new ProcUnlinkRequest;
    case PROC_REQ_MKDIR: return new ProcMkdirRequest;
    case PROC_REQ_RMDIR: return new ProcRmdirRequest;
    case PROC_REQ_MKNOD: return new ProcMknodRequest;
    case PROC_REQ_LINK_OLD:
    case PROC_REQ_LINK_NEW: return new ProcTwoPathRequest;
    // The no-op and the exe path request come here: they have no fields, and serve goes on with a
    // null pointer for them.
    default: return nullptr;
    }
}

// The out-buffer size a translation asks for, bounded to a path buffer; 0 when unusable.
size_t translationSize(int64_t asked)
{
    // Zero and negative sizes both become 0, which serveDecoded answers with EINVAL. A size above
    // the path buffer is cut to it and not refused.
    if (asked <= 0)
        return 0;
    return asked > int64_t(kPathSize) ? kPathSize : size_t(asked);
}

// Kinds 23 and 24: a path under the subject's root, or (beginning with ".") under its working
// directory, walked inside this process's world to its end; or the program's path.
int ownLinkTarget(uint32_t kind, const char* path, char* out, size_t size)
{
    ThreadContext* thread = ProcEmulation::currentThread();
    // Has to come before the path is looked at, because this kind has no fields and its path is
    // null.
    if (kind == PROC_REQ_EXE_PATH)
        return resolve(thread, PROC_SELF_EXE, nullptr, true, out, size);
    if (path == nullptr || strlen(path) >= kPathSize)
        return ENAMETOOLONG;
    // Only the dot is dropped, so "./lib/x" is resolved as "/lib/x" below the working directory.
    if (path[0] == '.')
        return resolve(thread, PROC_SELF_CWD, path + 1, true, out, size);
    if (path[0] != '/')
        return EINVAL;
    return resolve(thread, PROC_SELF_ROOT, path, true, out, size);
}

// Runs one request that has passed serve's checks. Each buffer is stored in *owned as soon as it
// is allocated, so serve can free it whichever return is taken. The answer's data may point into
// that buffer, which must live until the reply is sent. Kinds that give a path leave the switch
// and share the code behind it.
void serveDecoded(uint32_t kind, const ProcRequestRecord& request, ProcRequest* fields,
                  const Entry& entry, uid_t uid, Answer* answer, uint8_t** owned)
{
    const pid_t pid = request.pid;
    // Null for the no-op and the exe path request.
    const char* path = fields ? fields->path : nullptr;
    bool failed = false;
    switch (kind) {
    case PROC_REQ_STAT64:
    case PROC_REQ_LSTAT64: {
        // Zeroed, so whatever the operation leaves unset reaches the requester as zeros.
        TargetStat64* record = static_cast<TargetStat64*>(calloc(1, sizeof(TargetStat64)));
        *owned = reinterpret_cast<uint8_t*>(record);
        answer->take((kind == PROC_REQ_STAT64 ? SubjectLinuxProc::doStat64
                                              : SubjectLinuxProc::doLstat64)(pid, &failed, uid,
                                                                            path, record),
                     failed);
        answer->data = record;
        answer->size = sizeof *record;
        return;
    }
    case PROC_REQ_STATFS64: {
        *owned = static_cast<uint8_t*>(calloc(1, kStatfsRecordSize));
        answer->take(SubjectLinuxProc::doStatfs64(pid, &failed, uid, path, kStatfsRecordSize,
                                                  *owned),
                     failed);
        answer->data = *owned;
        answer->size = kStatfsRecordSize;
        return;
    }
    case PROC_REQ_READ: {
        ProcReadRequest* read = static_cast<ProcReadRequest*>(fields);
        // The offset travels unsigned but is used as a signed off_t. All 64 bits set would be -1,
        // which is refused here.
        if (int64_t(read->offset) < 0)
            return answer->fail(EINVAL);
        // A larger count is cut to the limit, so the requester gets a short read and no error.
        size_t count = size_t(read->count > ProcRequestServer::kLargestRead
                                  ? ProcRequestServer::kLargestRead
                                  : read->count);
        *owned = static_cast<uint8_t*>(malloc(count ? count : 1));
        if (answer->take(SubjectLinuxProc::doPread(pid, &failed, uid, path, *owned, count,
                                                   off_t(read->offset)),
                         failed) &&
            answer->record.result > 0) {
            // Only the bytes the result counts are sent, because the rest of the malloc buffer was
            // never filled. At the end of the file the result is 0 and no data goes out.
            answer->data = *owned;
            answer->size = size_t(answer->record.result);
        }
        return;
    }
    case PROC_REQ_WRITE: {
        ProcWriteRequest* write = static_cast<ProcWriteRequest*>(fields);
        if (int64_t(write->offset) < 0)
            return answer->fail(EINVAL);
        answer->take(SubjectLinuxProc::doPwrite(pid, &failed, uid, path, write->data,
                                                size_t(write->count), off_t(write->offset)),
                     failed);
        return;
    }
    case PROC_REQ_READLINK: {
        // A size of 0 is refused, as readlink itself refuses it, and a larger one than a path
        // buffer is cut to that.
        uint64_t asked = static_cast<ProcReadlinkRequest*>(fields)->outSize;
        if (asked == 0)
            return answer->fail(EINVAL);
        size_t size = asked > kPathSize ? kPathSize : size_t(asked);
        *owned = static_cast<uint8_t*>(malloc(size));
        if (answer->take(SubjectLinuxProc::doReadlink(pid, &failed, uid, path,
                                                      reinterpret_cast<char*>(*owned), size),
                         failed) &&
            answer->record.result > 0) {
            answer->data = *owned;
            answer->size = size_t(answer->record.result);
        }
        return;
    }
    case PROC_REQ_GETDENTS:
    case PROC_REQ_GETDENTS64: {
        // One cast serves both kinds, since the 64-bit request derives from this class. An
        // oversized block is refused here and not cut as a read is.
        uint32_t size = static_cast<ProcGetdentsRequest*>(fields)->blockSize;
        if (size == 0 || size > ProcRequestServer::kLargestListing)
            return answer->fail(EINVAL);
        *owned = static_cast<uint8_t*>(malloc(size));
        if (answer->take(SubjectLinuxProc::doGenericGetdents(pid, &failed, uid, path, -1, *owned,
                                                             int(size),
                                                             kind == PROC_REQ_GETDENTS64),
                         failed) &&
            answer->record.result > 0) {
            answer->data = *owned;
            answer->size = size_t(answer->record.result);
        }
        return;
    }
    case PROC_REQ_ACCESS: {
        ProcAccessRequest* access = static_cast<ProcAccessRequest*>(fields);
        answer->take(SubjectLinuxProc::doAccess(pid, &failed, uid, path, access->mode,
                                                access->flags),
                     failed);
        return;
    }
    case PROC_REQ_UTIME: {
        // A utime request decodes one pair, so only times[0] holds received values: the access and
        // the modification seconds.
        ProcTimesRequest* times = static_cast<ProcTimesRequest*>(fields);
        struct utimbuf value = {time_t(times->times[0].first), time_t(times->times[0].second)};
        answer->take(SubjectLinuxProc::doUtime(pid, &failed, uid, path,
                                               times->noTimes ? nullptr : &value),
                     failed);
        return;
    }
    case PROC_REQ_UTIMES: {
        ProcTimesRequest* times = static_cast<ProcTimesRequest*>(fields);
        // Here two pairs were decoded, each the seconds and microseconds of one timeval.
        struct timeval value[2];
        for (int i = 0; i < 2; ++i) {
            value[i].tv_sec = time_t(times->times[i].first);
            value[i].tv_usec = suseconds_t(times->times[i].second);
        }
        answer->take(SubjectLinuxProc::doUtimes(pid, &failed, uid, path,
                                                times->noTimes ? nullptr : value),
                     failed);
        return;
    }
    case PROC_REQ_NOOP:
        answer->take(SyscallReturn(0), false);
        return;
    default:
        break;
    }
    // What is left gives a path: translations, the exec path and the link targets.
    size_t size = kPathSize;
    // The 64-bit size is cut before the cast to signed; a value above INT64_MAX would otherwise
    // turn negative and be refused. Translations carry a signed 32-bit size that translationSize
    // can take as it is. The remaining kinds ask for no size and keep the full path buffer.
    if (kind == PROC_REQ_CHDIR) {
        uint64_t asked = static_cast<ProcChdirRequest*>(fields)->outSize;
        size = translationSize(int64_t(asked > kPathSize ? kPathSize : asked));
    } else if (translationOf(kind))
        size = translationSize(static_cast<ProcTwoPathRequest*>(fields)->outSize);
    if (size == 0)
        return answer->fail(EINVAL);
    // Zero filled, because translations and chdir send the whole buffer, including what lies
    // behind the string.
    char* out = static_cast<char*>(calloc(1, size));
    *owned = reinterpret_cast<uint8_t*>(out);
    int error;
    if (kind == PROC_REQ_CHDIR) {
        // The result is an errno only when failed is set. A successful operation's own value is
        // dropped, and the reply says 0.
        SyscallReturn result = SubjectLinuxProc::doChdir(pid, &failed, uid, path, out, size);
        error = failed ? int(result) : 0;
    } else if (Translation translation = translationOf(kind)) {
        SyscallReturn result = translation(pid, &failed, uid, path, out, size);
        error = failed ? int(result) : 0;
    } else if (kind == PROC_REQ_TRANSLATE_PATH) {
        // Uses the entry that ownDirectoryError classified, which unservedError has limited to
        // links for this kind.
        error = resolve(processThread(pid), entry.index, entry.rest, true, out, size);
    } else {
        // The root path and exe path kinds are what is left here.
        error = ownLinkTarget(kind, path, out, size);
    }
    if (error)
        return answer->fail(error);
    answer->take(SyscallReturn(0), false);
    answer->data = out;
    // Translations send the whole buffer; path answers the string with its zero byte.
    answer->size =
        (kind == PROC_REQ_CHDIR || translationOf(kind)) ? size : strnlen(out, size - 1) + 1;
    // Closes a buffer that was filled to its last byte. The length above already allows for it:
    // strnlen stops at size - 1, so the count with the terminator is at most size. "/bin/sh" is
    // sent as 8 bytes.
    out[size - 1] = '\0';
}

} // namespace

ThreadContext* ProcEmulation::currentThread()
{
    // The serving context goes first, so code reached from a request works with the listener's
    // context and not with a lookup of the current thread.
    if (servingThread)
        return servingThread;
    return threadManager ? threadManager->lookupCurrentContextUnlocked() : nullptr;
}

// Stays false while a request is served with a null listener context, as ServingAs then sets
// nothing.
bool ProcEmulation::isServingRequest()
{
    return servingThread != nullptr;
}

namespace ProcRequestServer {

// Answers one request. A payload too short for a record is dropped without a reply; every other
// request gets exactly one, error or not. The checks run in a fixed order: listener, kind, fields,
// path, rights, then whether the entry is served, and the first error found is the one sent.
void serve(const uint8_t* payload, size_t size, int32_t announced, pid_t listenerTid,
           const ProcRequestPeer& peer, ProcReplySink* sink, ThreadContext* listenerContext)
{
    // Stands first so that the context is in place for all the checks and operations below, and is
    // restored last.
    ServingAs serving(listenerContext);
    if (payload == nullptr || size < sizeof(ProcRequestRecord) || sink == nullptr)
        return;
    ProcRequestRecord request;
    // Copied out, since the payload need not be aligned for the record's integers.
    memcpy(&request, payload, sizeof request);
    Answer answer(request.kind);
    // Tested before the kind is looked at, so a request naming the listener gets this answer even
    // when its kind is unknown.
    if (request.pid == listenerTid) {
        answer.record.kind = kProcReplyToListener;
        answer.fail(ENOENT);
        sink->reply(answer.record, nullptr, 0);
        return;
    }
    const uint32_t kind = request.kind;
    // procReplyKind has already given such a kind the reply kind 47, the same as for the listener.
    // The errno tells them apart: EINVAL here, ENOENT there.
    if (kind >= PROC_REQ_KIND_COUNT) {
        answer.fail(EINVAL);
        sink->reply(answer.record, nullptr, 0);
        return;
    }
    const uint8_t* block = payload + sizeof request;
    size_t present = size - sizeof request;
    // Takes the smaller of the announced length and what really arrived, and 0 for a negative one.
    // With 400 bytes received, 72 follow the record: an announced 90 becomes 72, an announced 40
    // stays 40.
    size_t length = announced > 0 ? (size_t(announced) < present ? size_t(announced) : present) : 0;
    ProcRequest* fields = decoderOf(kind);
    // An empty block is passed as null, so the first take marks the request incomplete and it ends
    // in EINVAL below.
    if (fields)
        fields->readFromPacket(length ? block : nullptr, length);
    // The no-op never has its path classified and keeps this hidden entry, for which unservedError
    // returns 0, so it passes.
    Entry entry = {PROC_HIDDEN, nullptr};
    int error = 0;
    // Kinds 23 and 24 skip the directory check because they carry no /proc path; needsOwnerRights
    // still demands the rights for them.
    if (fields && (!fields->isComplete() || fields->path == nullptr))
        error = EINVAL;
    else if (kind <= PROC_REQ_TRANSLATE_PATH && kind != PROC_REQ_NOOP)
        error = ownDirectoryError(fields->path, request.pid, listenerTid, &entry);
    // Comes after the path check, so a path outside the process's directory gives ENOENT to every
    // uid. The uid is the peer's, not a value from the request.
    if (error == 0 && needsOwnerRights(kind, entry) && !allowed(peer.uid))
        error = EACCES;
    if (error == 0 && kind <= PROC_REQ_TRANSLATE_PATH)
        error = unservedError(kind, entry);
    uint8_t* owned = nullptr;
    if (error)
        answer.fail(error);
    else
        serveDecoded(kind, request, fields, entry, peer.uid, &answer, &owned);
    // A stat record travels even with an error, as the requester expects its size.
    if (answer.record.errorFlag && (kind == PROC_REQ_STAT64 || kind == PROC_REQ_LSTAT64 ||
                                    kind == PROC_REQ_STATFS64)) {
        // Used when a check failed before any buffer was made. Its 144 bytes also cover the 120 of
        // a statfs record.
        static const uint8_t zeros[sizeof(TargetStat64)] = {};
        answer.data = owned ? owned : zeros;
        answer.size = kind == PROC_REQ_STATFS64 ? kStatfsRecordSize : sizeof(TargetStat64);
    }
    // The reply has to go out before the two releases, as its data may lie in the owned buffer.
    sink->reply(answer.record, answer.data, answer.size);
    free(owned);
    delete fields;
}

} // namespace ProcRequestServer
