// Examination of a program file before it is started or executed: access, kind, interpreter.
#include "fuse/Slinux/FileExaminer.h"

#include "fuse/Slinux-Sx86/ELFPeeker.h"
#include "fuse/Slinux-Sx86/ElfExecRules.h"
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
#include <sys/mman.h>
#include <unistd.h>

// The kernel's ELF loader looks at the magic alone: the class byte is the loader's to judge.
const MagicEntry standardMagicTable[] = {
    {FileExaminer::KIND_ELF, "\x7f" "ELF", 0, 4},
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

// A file's bytes through one private read-only mapping (none for an empty file).
class MappedFile {
public:
    explicit MappedFile(int fd) : bytes_(nullptr), size_(0), failed_(false)
    {
        struct stat st;
        if (fstat(fd, &st) != 0) {
            failed_ = true;
            return;
        }
        if (st.st_size <= 0)
            return;
        void* mapped = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped == MAP_FAILED) {
            failed_ = true;
            return;
        }
        bytes_ = static_cast<const uint8_t*>(mapped);
        size_ = (uint64_t)st.st_size;
    }
    ~MappedFile()
    {
        if (bytes_ != nullptr)
            munmap(const_cast<uint8_t*>(bytes_), (size_t)size_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    bool failed() const { return failed_; }
    const uint8_t* bytes() const { return bytes_; }
    uint64_t size() const { return size_; }

private:
    const uint8_t* bytes_;
    uint64_t size_;
    bool failed_;
};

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
      notRegular(0), interpreterFailed(0), malformed(0), scriptDepth(0), pathHandedOver(1), jailedInterpreterPathHandedOver(0),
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

namespace {

// stat and statvfs of a world path through a descriptor of the pinned object (O_PATH opens
// nothing a FIFO or a device would notice): as text the host would follow a directory of the
// path swapped for a link meanwhile, and judge a host object outside the world.
int pinnedStat(const char* path, struct stat* out)
{
    PinnedHostPath pin(path, PinnedHostPath::FOLLOW_LAST);
    if (pin.error() != 0) {
        errno = pin.error();
        return -1;
    }
    return pin.descriptor() >= 0 ? fstat(pin.descriptor(), out) : stat(pin.path(), out);
}

int pinnedStatvfs(const char* path, struct statvfs* out)
{
    PinnedHostPath pin(path, PinnedHostPath::FOLLOW_LAST);
    if (pin.error() != 0) {
        errno = pin.error();
        return -1;
    }
    return pin.descriptor() >= 0 ? fstatvfs(pin.descriptor(), out) : statvfs(pin.path(), out);
}

} // namespace

bool FileExaminer::fetchStat()
{
    if (statDone) {
        return true;
    }
    int result = descriptor >= 1 ? fstat(descriptor, &statRecord) : pinnedStat(path, &statRecord);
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
    int result = descriptor >= 1 ? fstatvfs(descriptor, &statvfsRecord)
                                 : pinnedStatvfs(path, &statvfsRecord);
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
    // The kernel looks at the first bytes of the file only, padded with NULs when it is
    // shorter.
    char line[kScriptLineSize];
    memset(line, 0, sizeof(line));
    ssize_t got = pread(descriptor, line, kScriptLineSize, 0);
    if (got < 0) {
        error = (uint32_t)errno;
        return;
    }
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    const char* last = line + kScriptLineSize - 1;
    const char* end = static_cast<const char*>(memchr(line, '\n', kScriptLineSize));
    if (end == nullptr) {
        // No newline: the name may not be cut short, so a blank or NUL must follow it within
        // the bytes looked at; the argument may be.
        const char* first = line + 2;
        while (first <= last && blank(*first)) {
            first++;
        }
        if (first > last) {
            error = ENOEXEC;
            return;
        }
        const char* terminator = first;
        while (terminator <= last && !blank(*terminator) && *terminator != '\0') {
            terminator++;
        }
        if (terminator > last) {
            error = ENOEXEC;
            return;
        }
        end = last;
    }
    while (blank(end[-1])) {
        end--;
    }
    const char* interpreter = line + 2;
    while (interpreter < end && blank(*interpreter)) {
        interpreter++;
    }
    if (interpreter >= end) {
        error = ENOEXEC;
        return;
    }
    const char* p = interpreter;
    while (p < end && !blank(*p) && *p != '\0') {
        p++;
    }
    size_t interpreterLength = (size_t)(p - interpreter);
    if (p < end && *p != '\0') {
        // The argument is the rest of the line after the blanks, inner blanks kept.
        const char* argument = p;
        while (argument < end && blank(*argument)) {
            argument++;
        }
        if (argument < end) {
            size_t length = strnlen(argument, (size_t)(end - argument));
            if (length >= kOptionalArgumentSize) {
                length = kOptionalArgumentSize - 1;
            }
            optionalArgument = newBuffer(kOptionalArgumentSize);
            memcpy(optionalArgument, argument, length);
        }
    }
    interpreterName = copyText(interpreter, interpreterLength);
    jailedInterpreterPath = newBuffer(BaseFuse::kPathBufferSize);
    // An empty name opens the current directory, which is no file the kernel executes.
    int result = interpreterLength == 0
                     ? EACCES
                     : BaseFuse::canonicalisePath(interpreterName, jailedInterpreterPath,
                                                  BaseFuse::kPathBufferSize,
                                                  BaseFuse::RESOLVE_ALL_LINKS);
    if (result != 0) {
        error = (uint32_t)result;
        return;
    }
    interpreterExaminer = new FileExaminer(jailedInterpreterPath, -1, magicTable);
    // A script's interpreter may be a script in turn, down to the kernel's depth of five
    // interpreters.
    interpreterExaminer->scriptDepth = scriptDepth + 1;
    if (interpreterExaminer->scriptDepth > kDeepestInterpreter) {
        error = ELOOP;
        return;
    }
    if (recursive && !interpreterExaminer->examine(true)) {
        interpreterFailed = 1;
        error = interpreterExaminer->error;
    }
    needsTranslation = interpreterExaminer->needsTranslation;
}

void FileExaminer::examineElf(bool recursive)
{
    if (!openIfNeeded()) {
        return;
    }
    MappedFile program(descriptor);
    if (program.failed()) {
        error = EIO;
        return;
    }
    // An i386 file is judged by the kernel's own checks; the peeker tells other machines.
    if (!ElfExecRules::isI386File(program.bytes(), program.size())) {
        ELFPeeker peeker;
        peeker.readFile(path, false, descriptor > 0 ? descriptor : -1);
        uint32_t architecture = peeker.getArchitecture();
        if (architecture == ELFPeeker::ARCH_NONE) {
            error = ENOEXEC;
            return;
        }
        bool subject = theFuse ? theFuse->isSubjectMachineType(architecture)
                               : architecture == ELFPeeker::ARCH_X86;
        if (subject) {
            error = ENOEXEC; // a byte-swapped i386 header: no machine the kernel knows
            malformed = 1;
            return;
        }
        // Not an x86 program: the caller decides what to do with it.
        needsTranslation = 0;
        return;
    }
    ElfProgramVerdict verdict = ElfExecRules::checkProgram(program.bytes(), program.size());
    if (verdict.error != 0) {
        error = (uint32_t)verdict.error;
        malformed = 1;
        return;
    }
    if (!verdict.hasInterpreter) {
        needsTranslation = 1;
        return;
    }
    interpreterName = copyText(
        reinterpret_cast<const char*>(program.bytes() + verdict.interpreterOffset),
        verdict.interpreterLength);
    jailedInterpreterPath = newBuffer(BaseFuse::kPathBufferSize);
    // An empty name opens the current directory, which is no file the kernel executes.
    int result = interpreterName[0] == '\0'
                     ? EACCES
                     : jailInterpreterPath(interpreterName, jailedInterpreterPath,
                                           BaseFuse::kPathBufferSize);
    if (result != 0) {
        error = (uint32_t)result;
        interpreterFailed = 1;
        return;
    }
    if (recursive) {
        FileExaminer loaderExaminer(jailedInterpreterPath, -1, magicTable);
        int loaderError = loaderExaminer.examineInterpreter();
        if (loaderError != 0) {
            interpreterFailed = 1;
            error = (uint32_t)loaderError;
            return;
        }
    }
    needsTranslation = 1;
}

int FileExaminer::examineInterpreter()
{
    // Opened as the kernel opens an interpreter: a regular file it may execute.
    checkAccess();
    if (error != 0) {
        return (int)error;
    }
    if (!openIfNeeded()) {
        return (int)error;
    }
    MappedFile file(descriptor);
    if (file.failed()) {
        return EIO;
    }
    return ElfExecRules::checkInterpreter(file.bytes(), file.size());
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
