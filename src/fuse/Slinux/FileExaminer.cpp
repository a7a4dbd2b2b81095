// Examination of a program file before it is started or executed: access, kind, interpreter.
#include "fuse/Slinux/FileExaminer.h"

#include "fuse/Slinux-Sx86/ELFPeeker.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/common/PinnedHostPath.h"

#include "errorManager/tamber/ErrorCatalogue.h"
#include "utility/Utility.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

const MagicEntry standardMagicTable[] = {
    {FileExaminer::KIND_ELF, "\x7f" "ELF\x01", 0, 5},
    {FileExaminer::KIND_ELF, "\x7f" "ELF\x02", 0, 5},
    {FileExaminer::KIND_SCRIPT, "#!", 0, 2},
    {FileExaminer::KIND_END, nullptr, 0, 0},
};

namespace {

char* newBuffer(size_t size)
{
    char* buffer = (char*)calloc(size, 1);
    if (!buffer) {
        ReportState state = HELIART_REPORT_STATE();
        reportAllocationFailure(state);
    }
    return buffer;
}

char* copyText(const char* text, size_t length)
{
    char* copy = newBuffer(length + 1);
    memcpy(copy, text, length);
    return copy;
}

BaseFuse& processObject()
{
    // Without a process object (tests of the base alone) paths are not redirected.
    static struct PlainFuse : BaseFuse {
        int hostSigaction(int, const struct sigaction*, struct sigaction*) override { return 0; }
    } plain;
    return theFuse ? *static_cast<BaseFuse*>(theFuse) : plain;
}

} // namespace

FileExaminer::FileExaminer(const char* examinedPath, int fd, const MagicEntry* table)
    : kind(KIND_NOT_EXECUTABLE), error(0), descriptor(fd), closeDescriptor(fd == -1),
      setIdFlag(0), path(const_cast<char*>(examinedPath)), statDone(0), statvfsDone(0),
      magicTable(table), needsTranslation(0), interpreterExaminer(nullptr),
      jailedInterpreterPath(nullptr), interpreterName(nullptr), optionalArgument(nullptr),
      notRegular(0), interpreterFailed(0), pathHandedOver(1), jailedInterpreterPathHandedOver(0),
      interpreterNameHandedOver(0), optionalArgumentHandedOver(0)
{
    memset(&statRecord, 0, sizeof(statRecord));
    memset(&statvfsRecord, 0, sizeof(statvfsRecord));
}

FileExaminer::~FileExaminer()
{
    if (closeDescriptor && descriptor >= 0) {
        close(descriptor);
    }
    if (!pathHandedOver) {
        free(path);
    }
    if (!jailedInterpreterPathHandedOver) {
        free(jailedInterpreterPath);
    }
    if (!interpreterNameHandedOver) {
        free(interpreterName);
    }
    if (!optionalArgumentHandedOver) {
        free(optionalArgument);
    }
    delete interpreterExaminer;
}

void FileExaminer::replacePath(char* ownedPath)
{
    if (!pathHandedOver) {
        free(path);
    }
    path = ownedPath;
    pathHandedOver = 0;
}

bool FileExaminer::openIfNeeded()
{
    if (descriptor != -1) {
        return true;
    }
    // Non-blocking, so that a FIFO named as a program cannot hang the examination; a world
    // path is opened through descriptors (PinnedHostPath).
    PinnedHostPath pin(path, PinnedHostPath::FOLLOW_LAST);
    if (pin.error() != 0) {
        error = (uint32_t)pin.error();
        return false;
    }
    descriptor = open(pin.path(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) {
        error = (uint32_t)errno;
        descriptor = -1;
        return false;
    }
    closeDescriptor = 1;
    return true;
}

bool FileExaminer::fetchStat()
{
    if (statDone) {
        return true;
    }
    int result = descriptor >= 1 ? fstat(descriptor, &statRecord) : stat(path, &statRecord);
    if (result != 0) {
        error = (uint32_t)errno;
        return false;
    }
    statDone = 1;
    return true;
}

bool FileExaminer::fetchStatvfs()
{
    if (statvfsDone) {
        return true;
    }
    int result =
        descriptor >= 1 ? fstatvfs(descriptor, &statvfsRecord) : statvfs(path, &statvfsRecord);
    if (result != 0) {
        error = (uint32_t)errno;
        return false;
    }
    statvfsDone = 1;
    return true;
}

void FileExaminer::checkAccess()
{
    // The kind is learnt from stat before anything is opened: opening a device or a FIFO could
    // have effects of its own.
    if (!fetchStat() || !fetchStatvfs()) {
        return;
    }
    if (!S_ISREG(statRecord.st_mode)) {
        error = EACCES;
        notRegular = 1;
        return;
    }
    uint32_t applying = Utility::effectivePermissionBits(&statRecord) & 0111;
    if ((statRecord.st_mode & applying) == 0 || (statvfsRecord.f_flag & ST_NOEXEC)) {
        error = EACCES;
    }
}

void FileExaminer::readHeader()
{
    if (!openIfNeeded()) {
        kind = KIND_NOT_EXECUTABLE;
        return;
    }
    char header[kHeaderSize];
    memset(header, 0, sizeof(header));
    ssize_t got = pread(descriptor, header, sizeof(header), 0);
    if (got < 0) {
        kind = KIND_NOT_EXECUTABLE;
        error = (uint32_t)errno;
        return;
    }
    for (const MagicEntry* entry = magicTable; entry->kind != KIND_END; entry++) {
        if (entry->offset + entry->length <= got &&
            memcmp(header + entry->offset, entry->magic, (size_t)entry->length) == 0) {
            kind = entry->kind;
            return;
        }
    }
    kind = KIND_NOT_EXECUTABLE;
    error = ENOEXEC;
}

bool FileExaminer::checkSpecialFile()
{
    if (kind == KIND_SCRIPT) {
        return false;
    }
    char* buffer = newBuffer(BaseFuse::kPathBufferSize);
    int mode = 3;
    int result = processObject().translateSpecialPath(path, buffer, BaseFuse::kPathBufferSize,
                                                      &mode);
    if (result != 0) {
        kind = KIND_NOT_EXECUTABLE;
        error = (uint32_t)result;
        free(buffer);
        return true;
    }
    if (mode == 3) {
        replacePath(buffer);
        return false;
    }
    if (mode == 4) {
        replacePath(buffer);
        error = 0;
        needsTranslation = 1;
        kind = KIND_SPECIAL;
        return true;
    }
    free(buffer);
    ReportState state = HELIART_REPORT_STATE();
    reportUnimplementedSection(state);
    return true;
}

bool FileExaminer::examine(bool recursive)
{
    checkAccess();
    if (error == ENOENT) {
        if (checkSpecialFile()) {
            return error == 0;
        }
        error = 0;
        statDone = statvfsDone = 0;
        checkAccess();
    }
    if (error) {
        return false;
    }
    readHeader();
    if (kind == KIND_NOT_EXECUTABLE) {
        return false;
    }
    if (checkSpecialFile()) {
        return error == 0;
    }
    statDone = 0;
    if (!fetchStat() || error) {
        return false;
    }
    if (kind == KIND_SCRIPT) {
        examineScript(recursive);
    } else if (kind == KIND_ELF) {
        examineElf(recursive);
    }
    if (error) {
        return false;
    }
    if (isSetuid() && fetchStatvfs() && (statvfsRecord.f_flag & ST_NOSUID)) {
        error = EPERM;
        return false;
    }
    return error == 0;
}

void FileExaminer::examineScript(bool recursive)
{
    if (!openIfNeeded()) {
        return;
    }
    char line[kScriptLineSize + 1];
    ssize_t got = pread(descriptor, line, kScriptLineSize, 0);
    if (got < 0) {
        error = (uint32_t)errno;
        return;
    }
    line[got] = '\0';
    const char* p = line + 2;
    while (*p == ' ' || *p == '\t') {
        p++;
    }
    if (*p == '\0') {
        error = ENOEXEC;
        return;
    }
    const char* interpreter = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '\n') {
        p++;
    }
    if (*p == '\0') {
        // The line does not end within the bytes the kernel would look at.
        error = ENOEXEC;
        return;
    }
    size_t interpreterLength = (size_t)(p - interpreter);
    if (*p != '\n') {
        while (*p == ' ' || *p == '\t') {
            p++;
        }
        if (*p == '\0') {
            error = ENOEXEC;
            return;
        }
        if (*p != '\n') {
            const char* argument = p;
            while (*p && *p != '\n') {
                p++;
            }
            if (*p == '\0') {
                error = ENOEXEC;
                return;
            }
            size_t length = (size_t)(p - argument);
            if (length >= kOptionalArgumentSize) {
                length = kOptionalArgumentSize - 1;
            }
            optionalArgument = newBuffer(kOptionalArgumentSize);
            memcpy(optionalArgument, argument, length);
        }
    }
    interpreterName = copyText(interpreter, interpreterLength);
    jailedInterpreterPath = newBuffer(BaseFuse::kPathBufferSize);
    int result = BaseFuse::canonicalisePath(interpreterName, jailedInterpreterPath,
                                            BaseFuse::kPathBufferSize,
                                            BaseFuse::RESOLVE_ALL_LINKS);
    if (result != 0) {
        error = (uint32_t)result;
        return;
    }
    interpreterExaminer = new FileExaminer(jailedInterpreterPath, -1, magicTable);
    if (recursive && !interpreterExaminer->examine(false)) {
        interpreterFailed = 1;
        error = interpreterExaminer->error;
    }
    if (interpreterExaminer->kind == KIND_SCRIPT) {
        // The kernel runs no script as another script's interpreter.
        error = EINVAL;
    }
    needsTranslation = interpreterExaminer->needsTranslation;
}

void FileExaminer::examineElf(bool recursive)
{
    ELFPeeker peeker;
    peeker.readFile(path, false, descriptor > 0 ? descriptor : -1);
    uint32_t architecture = peeker.getArchitecture();
    if (architecture == ELFPeeker::ARCH_NONE) {
        error = ENOEXEC;
        return;
    }
    bool subject = theFuse ? theFuse->isSubjectMachineType(architecture)
                           : architecture == ELFPeeker::ARCH_X86;
    if (!subject) {
        // Not an x86 program: the caller decides what to do with it.
        needsTranslation = 0;
        return;
    }
    const char* loader = peeker.getInterpreter();
    if (!loader) {
        needsTranslation = 1;
        return;
    }
    interpreterName = copyText(loader, strlen(loader));
    jailedInterpreterPath = newBuffer(BaseFuse::kPathBufferSize);
    int result = jailInterpreterPath(interpreterName, jailedInterpreterPath,
                                     BaseFuse::kPathBufferSize);
    if (result != 0) {
        error = (uint32_t)result;
        return;
    }
    if (recursive) {
        FileExaminer loaderExaminer(jailedInterpreterPath, -1, magicTable);
        if (!loaderExaminer.examine(false)) {
            interpreterFailed = 1;
            error = loaderExaminer.error;
            return;
        }
    }
    needsTranslation = 1;
}

int FileExaminer::jailInterpreterPath(const char* name, char* out, size_t size)
{
    if (BaseFuse::getSubjectWorldRootLength(BaseFuse::WORLD_ROOT) != 0) {
        return BaseFuse::canonicalisePath(name, out, size, BaseFuse::RESOLVE_ALL_LINKS);
    }
    const char* root = theFuse ? theFuse->getInterpreterFsRoot() : "";
    if ((size_t)snprintf(out, size, "%s%s", root, name) >= size) {
        return ENAMETOOLONG;
    }
    return 0;
}

bool FileExaminer::isSetuid()
{
    if (kind == KIND_SCRIPT) {
        return interpreterExaminer && interpreterExaminer->isSetuid();
    }
    if (setIdFlag) {
        return true;
    }
    if (error != 0 || !fetchStat()) {
        return setIdFlag;
    }
    if (((statRecord.st_mode & S_ISGID) && statRecord.st_gid != getegid()) ||
        ((statRecord.st_mode & S_ISUID) && statRecord.st_uid != geteuid())) {
        setIdFlag = 1;
    }
    return setIdFlag;
}

bool isSpecialExaminerChain(FileExaminer* examiner)
{
    while (examiner && examiner->kind == FileExaminer::KIND_SCRIPT) {
        examiner = examiner->interpreterExaminer;
    }
    return examiner && examiner->kind == FileExaminer::KIND_SPECIAL;
}
