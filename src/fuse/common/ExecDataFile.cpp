// The exec hand-over file: an unlinked file in /tmp that only an inherited descriptor keeps.
#include "fuse/common/BaseFuse.h"
#include "fuse/common/ExecData.h"

#include "configuration/VellocConfig.h"
#include "errorManager/tamber/ErrorReporterTamber.h"
#include "platform/OwnFileWrites.h"
#include "utility/Utility.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Carries an ExecData record, the current root text and the kept signal records through a host
// execve. The writer creates the file, appends the parts in a fixed order, then finishes it; the
// new process finds the file again and must read the parts in that same order, since nothing in
// the file marks where a part begins. The first 8 bytes hold the file's own inode number, by which
// it is recognised. Both sides work through the fuse's execDataDescriptor, and the reader also
// counts down execDataBytesLeft.
const char kTemplate[] = "/tmp/zv.execdata.XXXXXX";

// Regular file, mode 02600 (set-user-ID and sticky bits not looked at).
constexpr uint32_t kIdentificationMask = 0xf5ff;
// A file still being written has mode 0, which masks to 0x8000 and not to 0x8580, so the search
// passes over it until finishExecDataFile has run.
constexpr uint32_t kIdentificationMode = 0x8580;

// Success moves the file offset to 8, exactly where the record starts, so callers need no seek
// before readExecData.
bool readSelfInode(int fd, uint64_t* value)
{
    return read(fd, value, sizeof(*value)) == (ssize_t)sizeof(*value);
}

bool isHandOverFile(int fd, struct stat* st)
{
    // The tests that read nothing come first, so an unrelated descriptor is seldom read from. The
    // size must exceed the 8 inode bytes, and the offset must be 0, as the writer left it; on a
    // pipe lseek fails and gives -1.
    if (fstat(fd, st) != 0 || st->st_size <= 8 ||
        (st->st_mode & kIdentificationMask) != kIdentificationMode ||
        lseek(fd, 0, SEEK_CUR) != 0) {
        return false;
    }
    uint64_t inode;
    if (readSelfInode(fd, &inode) && inode == (uint64_t)st->st_ino) {
        return true;
    }
    // The descriptor belongs to something else in the process, so its offset goes back to the 0
    // found above.
    lseek(fd, 0, SEEK_SET);
    return false;
}

} // namespace

void createExecDataFile(BaseFuse* fuse)
{
    // mkstemp replaces the X characters in place, so it needs a writable copy of the constant.
    char name[sizeof(kTemplate)];
    memcpy(name, kTemplate, sizeof(kTemplate));
    // No permission bits at all while the file is written. The file's own mode is changed,
    // not the process-wide umask, which other threads' file creations read meanwhile.
    int fd = mkstemp(name);
    int error = errno;
    if (fd >= 0 && fchmod(fd, 0) != 0) {
        error = errno;
        unlink(name);
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "createExecDataFile failed to open %s - %d\n",
                                         kTemplate, error);
    }
    fuse->execDataDescriptor = fd;
    // The descriptor has to stay open through execve, as it is the only way back to the file once
    // the name is gone.
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) & ~FD_CLOEXEC);
    unlink(name);
    struct stat st;
    fstat(fd, &st);
    uint64_t inode = (uint64_t)st.st_ino;
    writeExecData(fuse, &inode, sizeof(inode));
}

void writeExecData(BaseFuse* fuse, const void* data, size_t length)
{
    ssize_t written;
    {
        OwnFileWrites ownWrites;
        written = write(fuse->execDataDescriptor, data, length);
    }
    if (written != (ssize_t)length) {
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "writeExecData failed - %d vs %d (%d)", (int)written,
                                         (int)length, errno);
    }
}

// The offset belongs to the open file and survives execve, so the rewind here is what lets the new
// process start reading at 0. The mode change marks the content as complete.
void BaseFuse::finishExecDataFile()
{
    lseek(execDataDescriptor, 0, SEEK_SET);
    fchmod(execDataDescriptor, 02600);
}

void BaseFuse::closeExecDataFile()
{
    if (execDataDescriptor >= 0) {
        close(execDataDescriptor);
    }
    execDataDescriptor = -1;
}

// A descriptor named by vellocConfig is taken on the inode check alone; without one, the open
// descriptors are searched in ascending order. Either way the offset ends up behind the inode
// number.
bool BaseFuse::findExecDataFile()
{
    execDataDescriptor = vellocConfig ? vellocConfig->execDataDescriptor : -1;
    if (execDataDescriptor != -1) {
        struct stat st;
        uint64_t inode = 0;
        bool statOk = fstat(execDataDescriptor, &st) == 0;
        if (!statOk || !readSelfInode(execDataDescriptor, &inode) ||
            inode != (uint64_t)st.st_ino) {
            ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                             "ExecDataFile inode check failed (%d vs %d)\n",
                                             (int)inode, statOk ? (int)st.st_ino : 0);
        }
        execDataBytesLeft = (uint64_t)st.st_size - 8;
        return true;
    }

    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return false;
    }
    // The cap bounds the bitmap and also covers an unlimited rlim_cur, which would not fit an int.
    int maxDescriptors = limit.rlim_cur > 65536 ? 65536 : (int)limit.rlim_cur;
    // One bit per descriptor, rounded up to whole 8-byte units: 100 descriptors need 13 bytes and
    // get 16.
    uint32_t bytes = (uint32_t)(((maxDescriptors + 7) / 8 + 7) & ~7);
    FileDescriptorBitmap bitmap = {bytes, (uint8_t*)calloc(bytes, 1)};
    if (!bitmap.bits) {
        return false;
    }
    bool found = false;
    if (Utility::markOpenFileDescriptors(&bitmap, maxDescriptors) > 0) {
        for (int fd = Utility::nextMarkedDescriptor(&bitmap, 0, maxDescriptors);
             fd < maxDescriptors && !found;
             fd = Utility::nextMarkedDescriptor(&bitmap, fd + 1, maxDescriptors)) {
            struct stat st;
            if (isHandOverFile(fd, &st)) {
                execDataDescriptor = fd;
                execDataBytesLeft = (uint64_t)st.st_size - 8;
                found = true;
            }
        }
    }
    free(bitmap.bits);
    return found;
}

void BaseFuse::readExecData(void* out, size_t length)
{
    if (execDataBytesLeft < length) {
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "Exec data exhausted - %d vs %d\n", (int)length,
                                         (int)execDataBytesLeft);
    }
    ssize_t got = read(execDataDescriptor, out, length);
    if (got != (ssize_t)length) {
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "Exec data read failed - %d vs %d (%d)\n", (int)length,
                                         (int)got, errno);
    }
    execDataBytesLeft -= length;
}

void writeExecDataFile(BaseFuse* fuse, const ExecData& record, const char* currentRoot,
                       const siginfo_t* keptSignals)
{
    createExecDataFile(fuse);
    ExecData written = record;
    // Without records to write, the counts must be 0, or the reader would expect data that is not
    // in the file.
    if (keptSignals == nullptr || written.keptSignalCount < 0) {
        written.keptSignalCount = 0;
        written.threadKeptSignalCount = 0;
    }
    writeExecData(fuse, &written, sizeof(written));
    // The text goes out without its terminator; the reader adds one. A root of 6 characters and no
    // signals make a file of 8 + 168 + 6 = 182 bytes.
    if (written.trailingLength > 0) {
        writeExecData(fuse, currentRoot, (size_t)written.trailingLength);
    }
    if (written.keptSignalCount > 0) {
        writeExecData(fuse, keptSignals, sizeof(siginfo_t) * (size_t)written.keptSignalCount);
    }
    fuse->finishExecDataFile();
}

// Needs a successful findExecDataFile beforehand, which sets the descriptor and the byte count.
void takeOverExecData(BaseFuse* fuse, ExecHandOver* out)
{
    memset(out, 0, sizeof(*out));
    fuse->readExecData(&out->record, sizeof(out->record));
    ExecData& record = out->record;
    // The length is checked before it sizes a read: the file may come from an unprivileged
    // caller of a set-ID program.
    if (!record.validate() || record.trailingLength < 0 ||
        (size_t)record.trailingLength >= sizeof(out->currentRoot) || record.keptSignalCount < 0 ||
        record.keptSignalCount > ExecData::kMaxKeptSignals) {
        ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                                         "ExecData::validate - numbers do not match\n");
    }
    if (record.trailingLength > 0) {
        // Read even in a secure start, because the signal records lie behind it; the text is
        // dropped further down.
        fuse->readExecData(out->currentRoot, (size_t)record.trailingLength);
    }
    // The check above admits lengths up to 4095, so the terminator fits the 4096-byte buffer;
    // length 0 gives the empty string.
    out->currentRoot[record.trailingLength] = '\0';
    if (record.keptSignalCount > 0) {
        fuse->readExecData(out->keptSignals, sizeof(siginfo_t) * (size_t)record.keptSignalCount);
    }
    // The thread's records are a part of all of them.
    if (record.threadKeptSignalCount < 0 || record.threadKeptSignalCount > record.keptSignalCount) {
        record.threadKeptSignalCount = record.keptSignalCount;
    }
    record.commandName[sizeof(record.commandName) - 1] = '\0';
    if (secureStartFlag) {
        // Neither a tracer nor a root that the caller of a set-ID program could have forged,
        // nor a descriptor of its choosing to write the log into; and, as Linux clears it for
        // a set-ID program, no READ_IMPLIES_EXEC of the caller's.
        record.tracerPid = -1;
        record.readImpliesExec = 0;
        // trailingLength keeps the value from the file, so the empty text is what tells that there
        // is no root.
        out->currentRoot[0] = '\0';
        record.logDescriptor = -1;
    }
    // Stands after the secure-start block so that a tracer dropped there loses its options and
    // resume mode too.
    if (record.tracerPid == -1) {
        record.traceSysGood = record.traceFork = record.traceClone = 0;
        record.traceExec = record.traceVfork = record.traceVforkDone = 0;
        record.traceExit = 0;
        record.resumeMode = 0;
    }
    // The descriptor is inheritable, so left open it would pass into the next execve as well.
    fuse->closeExecDataFile();
}

void refuseCallerDaemonSocketIfSecure(int32_t* daemonSocketDescriptor)
{
    if (secureStartFlag && *daemonSocketDescriptor != -1) {
        close(*daemonSocketDescriptor);
        *daemonSocketDescriptor = -1;
    }
}
