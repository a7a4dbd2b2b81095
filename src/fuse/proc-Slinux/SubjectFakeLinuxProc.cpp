// The fake view of a translated process that cannot answer /proc requests.
#include "fuse/proc-Slinux/SubjectFakeLinuxProc.h"
#include "fuse/proc-Slinux/ProcEmulation.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/common/TextFileBuffer.h"

#include <errno.h>
#include <stdarg.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Stands in front of "/pid/name" in readProcessFile, so a test can supply its own tree of stat and
// status files. The pointer is kept as given, with no copy of the string.
const char* fakeRoot = "/proc";

// An array rather than a pointer, so sizeof counts the text plus its NUL: 10 here, which is why
// users that want the 9 visible characters subtract 1.
constexpr char kUnknownName[] = "[unknown]";
constexpr char kUnconstrained[] = "unconstrained";
// Field n of the stat line sits at position n - 4, so 38 numbers cover fields 4 to 41. The thread
// count, field 20, is position 16.
constexpr int kStatNumbers = 38;
// Positions among the numbers after the state letter, from 0 (field 4 of the line is 0).
constexpr int kParent = 0;
constexpr int kThreads = 16;
constexpr int kRssLimit = 21;
constexpr int kStartStack = 24;
constexpr int kStackPointer = 25;
constexpr int kInstructionPointer = 26;
constexpr int kWaitChannel = 31;
constexpr int64_t kHiddenPointer = 666666666;
constexpr int64_t kHiddenWaitChannel = 3735928559;
constexpr size_t kFixedTextSize = 4096;

// The error convention of the do... methods: the errno goes back as a positive result and only
// *isError tells it from a byte count, so a caller has to look at the flag first.
SyscallReturn fail(bool* isError, int error)
{
    *isError = true;
    return SyscallReturn(error);
}

// Tells a directory itself from something below it: for the remainder after "fd", null, "" and
// "//" are the directory, while "/3" names an entry.
bool onlySlashes(const char* rest)
{
    if (rest == nullptr)
        return true;
    while (*rest == '/')
        ++rest;
    return *rest == '\0';
}

// Asks for the state afresh on each call, since the process may have stopped or died since the
// last one. The numbers index the letters in getStateAsChar: 3 is a zombie, 5 is dead.
int32_t stateOf(ProcessInformation* owner)
{
    ProcessInformation::resolveHostState(owner);
    return owner->hostState;
}

// The host file of the process read whole; false when it cannot be opened or read.
bool readProcessFile(pid_t pid, const char* name, TextFileBuffer* text)
{
    // With the default root and pid 42, "stat" gives "/proc/42/stat".
    char path[256];
    snprintf(path, sizeof path, "%s/%d/%s", fakeRoot, int(pid), name);
    text->fd = open(path, O_RDONLY);
    if (text->fd < 0)
        return false;
    // The descriptor is needed only for this read and is closed whether or not it worked. The data
    // outlives it: on success the caller has to free text->data with delete[] or pass it on.
    uint32_t error = 0;
    bool read = text->readWholeFile(&error);
    close(text->fd);
    text->fd = -1;
    return read && text->data != nullptr;
}

// Declared apart from the definition because GCC takes this attribute only on a declaration. It
// has the compiler check the arguments from the third on against the format.
char* fixedText(int* length, const char* format, ...) __attribute__((format(printf, 2, 3)));
char* fixedText(int* length, const char* format, ...)
{
    char* block = new char[kFixedTextSize];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length the full text would have had, not what it stored. A text of
    // 5000 characters is cut to 4095 plus the NUL, so the length is lowered to match; a negative
    // return counts as empty. The caller frees the block with delete[].
    int written = vsnprintf(block, kFixedTextSize, format, args);
    va_end(args);
    if (written >= int(kFixedTextSize))
        written = int(kFixedTextSize) - 1;
    *length = written < 0 ? 0 : written;
    return block;
}

// The whole content behind the subject's descriptor, read from its start; the descriptor stays
// open and usable.
char* tryToReadDataRegardless(int fd, int* length)
{
    // Failure is reported as null with the errno in *length, the same convention getFakeProcData
    // passes on to doPread. A descriptor that cannot seek ends here.
    if (lseek(fd, 0, SEEK_SET) < 0) {
        *length = errno;
        return nullptr;
    }
    TextFileBuffer text;
    text.fd = fd;
    uint32_t error = 0;
    if (!text.readWholeFile(&error)) {
        *length = int(error);
        return nullptr;
    }
    *length = int(text.length);
    return text.data;
}

// The newline in the pattern ties the match to the start of a line, so "Pid" does not stop at
// "PPid:" or "TracerPid:". It also means the very first line cannot be found this way. Each search
// restarts at 0, so fields may be looked up in any order; a hit leaves the cursor on the field for
// replaceLine.
bool findField(TextFileBuffer* text, const char* field)
{
    char pattern[32];
    snprintf(pattern, sizeof pattern, "\n%s:", field);
    text->cursor = 0;
    return text->findLine(pattern);
}

} // namespace

// The string has to stay alive for as long as reads may happen, because only the pointer is
// stored. Descriptors and paths that callers pass in are not redirected.
void setFakeProcRoot(const char* root)
{
    fakeRoot = root;
}

// The range check comes before the indexing, so a negative or unknown state gives '?' instead of
// reading outside the table. Both tables must keep the same order.
char SubjectFakeLinuxProc::getStateAsChar(int32_t state)
{
    static const char letters[] = "RSTZDX";
    return state >= 0 && state <= 5 ? letters[state] : '?';
}

const char* SubjectFakeLinuxProc::getStateAsString(int32_t state)
{
    static const char* const texts[] = {"R (running)", "S (sleeping)", "T (stopped)",
                                        "Z (zombie)",  "D (disk sleep)", "X (dead)"};
    return state >= 0 && state <= 5 ? texts[state] : "? (unknown)";
}

// Rewrites the host's stat line: the numbers are parsed, those that describe the translator are
// replaced, and a new line is printed under the unknown name. When the host file cannot be read, a
// fixed line with the pid and state letter stands in. The caller owns the returned block.
char* SubjectFakeLinuxProc::getFakeProcSelfStatData(ProcessInformation* owner, int, int* length)
{
    const char letter = getStateAsChar(stateOf(owner));
    TextFileBuffer text;
    if (!readProcessFile(owner->pid, "stat", &text)) {
        return fixedText(length,
                         "%d (%s) %c 1 -1 -1 0 -1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 "
                         "0 0 0 0 0 17 0 0 0\n",
                         int(owner->pid), kUnknownName, letter);
    }
    // The translator's name may hold ')': its field ends at the last one.
    char* close = strrchr(text.data, ')');
    int64_t numbers[kStatNumbers] = {};
    int count = 0;
    // Four characters lead from the ')' to the first number: in "42 (x) S 7" the ')' is at 5 and
    // the 7 at 9. A line too short for that, or without ')', leaves count at 0 and the output ends
    // after the state letter.
    if (close && uint64_t(close - text.data) + 4 <= text.length) {
        text.cursor = uint64_t(close - text.data) + 4;
        count = text.readIntegers(kStatNumbers, numbers);
    }
    // Each change is guarded by count because only the numbers actually read are printed; a
    // shorter host line stays equally short. The parent is shown as 1, as in the fixed line.
    if (count > kParent)
        numbers[kParent] = 1;
    // The listener thread is the translator's, not the subject's.
    if (count > kThreads && numbers[kThreads] > 1)
        numbers[kThreads] -= 1;
    // Caps the limit at what 32 unsigned bits hold. The cast matters: a stored -1 compares as
    // 18446744073709551615 and is capped too, where a signed comparison would let it through.
    if (count > kRssLimit && uint64_t(numbers[kRssLimit]) > 4294967295u)
        numbers[kRssLimit] = 4294967295;
    if (count > kStartStack)
        numbers[kStartStack] = Fuse::getSubjectStackRoot();
    if (count > kStackPointer)
        numbers[kStackPointer] = kHiddenPointer;
    if (count > kInstructionPointer)
        numbers[kInstructionPointer] = kHiddenPointer;
    // Zero is kept, so a reader can still tell a process without a wait channel from one whose
    // channel is masked.
    if (count > kWaitChannel && numbers[kWaitChannel] != 0)
        numbers[kWaitChannel] = kHiddenWaitChannel;
    // Not before this point: close points into this buffer and the parsing reads from it.
    delete[] text.data;
    char* block = new char[kFixedTextSize];
    int used = snprintf(block, kFixedTextSize, "%d (%s) %c", int(owner->pid), kUnknownName, letter);
    // snprintf adds the length it wanted, so used can run past the block on the last round; the
    // loop condition then stops further writes.
    for (int i = 0; i < count && used < int(kFixedTextSize) - 1; ++i)
        used += snprintf(block + used, kFixedTextSize - size_t(used), " %lld",
                         (long long)numbers[i]);
    // Leaves room for two more bytes: at most 4094, so the newline lands at 4094 and the NUL at
    // 4095, the last byte of the block.
    if (used > int(kFixedTextSize) - 2)
        used = int(kFixedTextSize) - 2;
    block[used++] = '\n';
    block[used] = '\0';
    *length = used;
    return block;
}

// Unlike the stat text, this one is edited in place: the host's status is kept and single lines
// are replaced, so a field not touched here shows the host's value and a field the host lacks is
// not added. The buffer itself is handed to the caller.
char* SubjectFakeLinuxProc::getFakeProcSelfStatusData(ProcessInformation* owner, int,
                                                      int* length)
{
    const int32_t state = stateOf(owner);
    TextFileBuffer text;
    if (!readProcessFile(owner->pid, "status", &text)) {
        // The fixed text prints threadGroupId, so it has to be resolved first.
        ProcessInformation::resolveThreadGroup(owner, nullptr);
        return fixedText(
            length,
            "Name:\t%s\nState:\t%s\nSleepAVG: 1%%\nTgid:\t%d\nPid:\t%d\nPpid:\t1\nTracerPid:\t0\n"
            "Uid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\nFDSize:\t0\nGroups:\t0\nThreads:\t1\n"
            "SigPnd:\t0000000000000000\nShdPnd:\t0000000000000100\nSigBlk:\t0000000000000000\n"
            "SigIgn:\t0000000000000000\nSigCgt:\t0000000000000000\nCapInh:\t0000000000000000\n"
            "CapPrm:\t0000000000000000\nCapEff:\t0000000000000000\n",
            kUnknownName, getStateAsString(state), int(owner->threadGroupId), int(owner->pid));
    }
    char line[128];
    // The name is the first line, which findField cannot match, so the cursor is put there by
    // hand.
    text.cursor = 0;
    snprintf(line, sizeof line, "Name:\t%s\n", kUnknownName);
    text.replaceLine(line);
    if (findField(&text, "Pid")) {
        snprintf(line, sizeof line, "Pid:\t%d\n", int(owner->pid));
        text.replaceLine(line);
    }
    if (findField(&text, "PPid"))
        text.replaceLine("PPid:\t1\n");
    // One search serves three lines: Brk and StaStk are replaced without looking them up, which
    // relies on their following StaBrk directly and on replaceLine moving the cursor to the next
    // line. Without theFuse both breaks read 00000000.
    if (findField(&text, "StaBrk")) {
        snprintf(line, sizeof line, "StaBrk:\t%08x kB\n", theFuse ? theFuse->breakStart : 0u);
        text.replaceLine(line);
        snprintf(line, sizeof line, "Brk:\t%08x kB\n", theFuse ? theFuse->currentBreak : 0u);
        text.replaceLine(line);
        snprintf(line, sizeof line, "StaStk:\t%08x kB\n", Fuse::getSubjectStackRoot());
        text.replaceLine(line);
    }
    if (findField(&text, "Threads")) {
        // The cursor is on the "T" of the field; strtol skips the tab after the colon.
        long threads = strtol(text.data + text.cursor + strlen("Threads:"), nullptr, 10);
        // The listener thread is the translator's, not the subject's.
        if (threads - 1 > 1) {
            snprintf(line, sizeof line, "Threads:\t%ld\n", threads - 1);
            text.replaceLine(line);
        }
    }
    *length = int(text.length);
    return text.data;
}

char* SubjectFakeLinuxProc::getFakeProcSelfCmdlineData(ProcessInformation* owner, int,
                                                       int* length)
{
    const int32_t state = stateOf(owner);
    *length = 0;
    // A zombie's or a gone process's arguments are gone with its memory.
    if (state == 3 || state == 5)
        return nullptr;
    // The ninth character is the last one set: the text has no NUL, and readers must go by
    // *length.
    char* block = new char[sizeof kUnknownName];
    memcpy(block, kUnknownName, sizeof kUnknownName - 1);
    *length = int(sizeof kUnknownName - 1);
    return block;
}

// Builds the whole content of one entry. Non-null is a block the caller frees with delete[],
// *length bytes long; null with *length 0 is an empty entry; null with another *length is an
// errno. The host's own content goes out unchanged for the first group of entries.
char* SubjectFakeLinuxProc::getFakeProcData(ProcessInformation* owner, int fd, const char*,
                                            int index, int* length)
{
    *length = 0;
    switch (index) {
    case PROC_SELF_AUXV:
    case PROC_SELF_MAPPED_BASE:
    case PROC_SELF_STATM:
    case PROC_SELF_WCHAN:
        return tryToReadDataRegardless(fd, length);
    case PROC_SELF_ENVIRON:
    case PROC_SELF_MAPS: {
        // The translator's environment and maps are no x86 process's: shown empty, readable as
        // far as the host lets this caller read them.
        char none;
        // A read of zero bytes takes nothing from the descriptor but can still report an error,
        // which becomes the result.
        if (read(fd, &none, 0) < 0)
            *length = errno;
        return nullptr;
    }
    case PROC_SELF_STAT: return getFakeProcSelfStatData(owner, fd, length);
    case PROC_SELF_STATUS: return getFakeProcSelfStatusData(owner, fd, length);
    case PROC_SELF_CMDLINE: return getFakeProcSelfCmdlineData(owner, fd, length);
    case PROC_SELF_MOUNTS: {
        uint32_t size = 0;
        char* data = ProcEmulation::getMountsData(&size);
        *length = int(size);
        return data;
    }
    default:
        *length = EINVAL;
        return nullptr;
    }
}

SyscallReturn SubjectFakeLinuxProc::doPread(ProcessInformation* owner, bool* isError, uid_t,
                                            int fd, const char* path, void* buffer, size_t count,
                                            off_t offset)
{
    // Checked first because the offset is later cast to unsigned types, where a negative one would
    // turn into a huge position.
    if (offset < 0)
        return fail(isError, EINVAL);
    char* rest = nullptr;
    const int index = ProcEmulation::classifyPath(path, &rest);
    switch (index) {
    case PROC_HIDDEN: return fail(isError, ENOENT);
    case PROC_SELF:
    case PROC_SELF_ATTR:
    case PROC_SELF_TASK:
    case PROC_SELF_TASK_TID: return fail(isError, EISDIR);
    // The fd directory itself is refused as a directory, an entry below it such as "fd/3" as not
    // permitted.
    case PROC_SELF_FD: return fail(isError, onlySlashes(rest) ? EISDIR : EACCES);
    case PROC_SELF_ATTR_CURRENT: {
        size_t length = sizeof kUnconstrained - 1;
        size_t copied = count < length ? count : length;
        memcpy(buffer, kUnconstrained, copied);
        return SyscallReturn(copied);
    }
    case PROC_SELF_ATTR_EXEC:
    case PROC_SELF_ATTR_FSCREATE:
    case PROC_SELF_ATTR_PREV:
    case PROC_SELF_EXE: return fail(isError, EINVAL);
    case PROC_SELF_AUXV:
    case PROC_SELF_CMDLINE:
    case PROC_SELF_ENVIRON:
    case PROC_SELF_MAPPED_BASE:
    case PROC_SELF_MAPS:
    case PROC_SELF_MOUNTS:
    case PROC_SELF_STATUS:
    case PROC_SELF_STATM:
    case PROC_SELF_STAT:
    case PROC_SELF_WCHAN: {
        int length = 0;
        // The text is built anew for each call and then cut to the requested window, so two reads
        // of one entry may see different states of the process.
        char* content = getFakeProcData(owner, fd, path, index, &length);
        if (content == nullptr)
            return length == 0 ? SyscallReturn(0) : fail(isError, length);
        size_t got = 0;
        // With 9 bytes of content, offset 4 and count 100, got is 5. An offset at or past the end
        // copies nothing and returns 0, the usual end of file.
        if (uint64_t(offset) < uint64_t(length)) {
            got = size_t(length) - size_t(offset);
            if (got > count)
                got = count;
            memcpy(buffer, content + offset, got);
        }
        delete[] content;
        return SyscallReturn(got);
    }
    default:
        // Entries the fake view has no text for: the process cannot say.
        return fail(isError, EACCES);
    }
}

// Every path ends in an error and the buffer is never filled. Links whose target only the process
// could tell give EACCES; entries that are no links give EINVAL, as readlink does for them.
SyscallReturn SubjectFakeLinuxProc::doReadlink(ProcessInformation* owner, bool* isError, uid_t,
                                               const char* path, char*, size_t)
{
    if (stateOf(owner) == 5)
        return fail(isError, ENOENT);
    char* rest = nullptr;
    const int index = ProcEmulation::classifyPath(path, &rest);
    switch (index) {
    case PROC_HIDDEN: return fail(isError, ENOENT);
    case PROC_SELF_FD: return fail(isError, onlySlashes(rest) ? EINVAL : EACCES);
    case PROC_SELF_CWD:
    case PROC_SELF_EXE:
    case PROC_SELF_ROOT: return fail(isError, EACCES);
    default: return fail(isError, EINVAL);
    }
}

// Refuses what lies behind the process's links and descriptors, and leaves the remaining entries
// to the host's own check on the path. A dead process has no entries, whatever the path.
SyscallReturn SubjectFakeLinuxProc::doAccess(ProcessInformation* owner, bool* isError, uid_t,
                                             const char* path, int mode, int flags)
{
    if (stateOf(owner) == 5)
        return fail(isError, ENOENT);
    char* rest = nullptr;
    const int index = ProcEmulation::classifyPath(path, &rest);
    if (index == PROC_HIDDEN)
        return fail(isError, ENOENT);
    if (index == PROC_SELF_EXE || index == PROC_SELF_ROOT ||
        ((index == PROC_SELF_CWD || index == PROC_SELF_FD) && !onlySlashes(rest)))
        return fail(isError, EACCES);
    long result = flags ? syscall(SYS_faccessat, -1, path, mode, flags) : access(path, mode);
    // Both calls return -1 and leave the reason in errno, so one test covers them.
    return result < 0 ? fail(isError, errno) : SyscallReturn(0);
}

// Only the attr directory can be listed, and only while the process is neither a zombie nor dead;
// the rest is ENOENT.
SyscallReturn SubjectFakeLinuxProc::doGenericGetdents(ProcessInformation* owner, bool* isError,
                                                      uid_t, const char* path, int fd,
                                                      void* buffer, int size, bool is64)
{
    char* rest = nullptr;
    const int index = ProcEmulation::classifyPath(path, &rest);
    if (index != PROC_SELF_ATTR)
        return fail(isError, ENOENT);
    const int32_t state = stateOf(owner);
    if (state == 3 || state == 5)
        return fail(isError, ENOENT);
    bool failed = false;
    int result = is64 ? ProcEmulation::fillFakeDirents64(owner->pid, &failed, index, fd, buffer,
                                                         size)
                      : ProcEmulation::fillFakeDirents(owner->pid, &failed, index, fd, buffer,
                                                       size);
    // The result holds an errno when failed is set and the number of bytes filled otherwise.
    return failed ? fail(isError, result) : SyscallReturn(result);
}

// Finds the host path for the source of a rename. The only success is a name below cwd asked for
// by uid 0, and only then may out be used. EXDEV is rename's error for crossing file systems,
// which tools such as mv answer by copying.
SyscallReturn SubjectFakeLinuxProc::doOldpathRename(pid_t pid, bool* isError, uid_t uid,
                                                    const char* path, char* out, size_t outSize)
{
    char* rest = nullptr;
    const int index = ProcEmulation::classifyPath(path, &rest);
    if (index == PROC_SELF_CWD) {
        if (onlySlashes(rest))
            return fail(isError, EXDEV);
        if (uid != 0)
            return fail(isError, EACCES);
        int error = BaseFuse::canonicalisePath(rest, out, outSize, BaseFuse::RESOLVE_ALL_BUT_LAST);
        return error ? fail(isError, error) : SyscallReturn(0);
    }
    if (index == PROC_SELF_FD) {
        if (onlySlashes(rest))
            return fail(isError, EXDEV);
        // A copy, because getDescriptorHostPath moves it past the descriptor number. For "fd/3/x"
        // the rest is not just slashes, so EACCES; plain "fd/3" gives uid 0 EXDEV. A descriptor
        // that is not there is ENOENT for any uid.
        char* cursor = rest;
        if (ProcEmulation::getDescriptorHostPath(pid, 0, &cursor) == nullptr)
            return fail(isError, ENOENT);
        return fail(isError, uid != 0 || !onlySlashes(cursor) ? EACCES : EXDEV);
    }
    // Nothing else of a process that cannot answer is moved.
    return fail(isError, EXDEV);
}

// Refused without looking at process or path: nothing can be written to a process that does not
// answer. The two time setters below follow the same rule.
SyscallReturn SubjectFakeLinuxProc::doPwrite(bool* isError)
{
    return fail(isError, EACCES);
}

SyscallReturn SubjectFakeLinuxProc::doUtime(bool* isError)
{
    return fail(isError, EACCES);
}

SyscallReturn SubjectFakeLinuxProc::doUtimes(bool* isError)
{
    return fail(isError, EACCES);
}
