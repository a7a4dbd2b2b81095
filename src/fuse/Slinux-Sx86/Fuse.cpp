// The process-environment object: construction, its virtual operations and the auxiliary vector.
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/ELFPeeker.h"
#include "fuse/Slinux-Sx86/FuseSwitches.h"
#include "fuse/Slinux-Sx86/SubjectLayout.h"

#include "fuse/Slinux/ProcPathRedirection.h"
#include "fuse/Slinux/SubjectConventions.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "platform/HostSyscall.h"
#include "errorManager/tamber/LogFileHandler.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "translationDataManager/common/Partition.h"
#include "utility/pools/PoolErrors.h"
#include "subjectMachineStateManager/common/ProcessEndingSignals.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

Fuse* theFuse = nullptr;

namespace {

// These three are shared by the whole process and get their values from initialiseSubjectLayout
// when a Fuse is constructed.
uint32_t subjectStackRoot = 0;
uint32_t lowestStackAddress = 0;
uint32_t preferredLoadBase = 0;

constexpr uint32_t kAuxvEntriesPerBlock = 32;

// Stores byte by byte, so the result does not depend on the host's byte order: 0x12345678 becomes
// 78 56 34 12.
void putLittleEndian32(uint8_t* out, uint32_t value)
{
    out[0] = value & 0xff;
    out[1] = (value >> 8) & 0xff;
    out[2] = (value >> 16) & 0xff;
    out[3] = value >> 24;
}

} // namespace

// Keeps its own copy of the path, which the destructor frees. The effective user and group ids are
// those at construction; later changes are not followed here.
Fuse::Fuse(const char* path)
    : programPath(strdup(path)), programHintKey(0),
      auxvPool(sizeof(AuxvEntry), kAuxvEntriesPerBlock), auxvHead(nullptr), auxvTail(nullptr),
      auxvCursor(nullptr), platformStringAddress(0), breakStart(0), initialInstructionPointer(0),
      currentBreak(0), hostProcessorCount(0), savedDaemonChannel(nullptr), threadsCreated(0),
      effectiveUserId(geteuid()), effectiveGroupId(getegid()), daemonChannel(nullptr),
      conventions(nullptr)
{
    // Checked before the path is passed on to the log.
    if (programPath == nullptr)
        reportPoolExhausted();
    // The per-process log is named after the program.
    setSubjectProgramPathForLog(programPath);
    // The pool's first block is allocated at once, so that running out of memory shows here.
    auxvPool.release(auxvPool.allocate());
    initialiseSubjectLayout();
}

Fuse::~Fuse()
{
    free(programPath);
}

int Fuse::translateSpecialPath(const char* path, char* out, size_t outSize, int* mode)
{
    return ProcFileDescriptor::redirectPath(path, out, outSize, mode);
}

void Fuse::protectPartitionRange(Partition* partition, bool read, bool write, bool execute)
{
    protectAddressRange(partition->low, partition->high, read, write, execute);
}

// Both ends are inclusive, hence the added one: 0x1000 to 0x1fff is 0x1000 bytes.
void Fuse::protectAddressRange(uint32_t first, uint32_t last, bool read, bool write,
                               bool execute)
{
    protectRegion(first, static_cast<size_t>(last) - first + 1, read, write, execute);
}

// A failure is reported with the range and errno but not returned, so callers carry on without
// knowing of it.
void Fuse::protectRegion(uint32_t start, size_t length, bool read, bool write, bool execute)
{
    if (MultiRangePosixMemoryMapper::setCodeProtection(start, static_cast<uint32_t>(length),
                                                       read, write, execute) != 0) {
        ErrorReporterTamber::reportError(
            SEVERITY_ERROR, ERROR_TYPE_GENERAL,
            "Fuse::protectRegion:Cannot protect region (start 0x%x len 0x%lx). Errno = %d\n",
            start, static_cast<unsigned long>(length), errno);
    }
}

namespace {

// The 64-bit PowerPC kernel's action record (rt_sigaction with a set size of 8).
struct KernelSigaction {
    // The kernel reads and fills this record by position, so the order and width of the fields
    // must stay. The restorer is left zero.
    uint64_t handler;
    uint64_t flags;
    uint64_t restorer;
    uint64_t mask;
};

constexpr uint64_t kHostRtSigaction = 173;

} // namespace

// Goes to the kernel directly and answers 0 or a negated error number. A null act only queries the
// present action; a null old skips the report of the previous one.
int Fuse::hostSigaction(int signo, const struct sigaction* act, struct sigaction* old)
{
    KernelSigaction wanted = {};
    if (act != nullptr) {
        wanted.handler = reinterpret_cast<uint64_t>(act->sa_sigaction);
        // Widened through unsigned: SA_RESETHAND is the top bit of the int, and sign extension
        // would set the upper 32 bits as well.
        wanted.flags = uint32_t(act->sa_flags);
        // Only the first 8 bytes of the C library's larger set are used, matching the set size
        // passed in the call.
        memcpy(&wanted.mask, &act->sa_mask, sizeof wanted.mask);
    }
    KernelSigaction previous = {};
    bool failed = false;
    const uint64_t result =
        rawHostSyscall(&failed, kHostRtSigaction, uint64_t(signo),
                       act != nullptr ? reinterpret_cast<uint64_t>(&wanted) : 0,
                       old != nullptr ? reinterpret_cast<uint64_t>(&previous) : 0, 8);
    if (failed)
        return -int(result);
    // Noted only once the kernel has accepted the change, so a refused call leaves the record of
    // default actions as it was.
    if (act != nullptr)
        processEndingSignals::note(signo, act->sa_handler == SIG_DFL);
    if (old != nullptr) {
        // Cleared first because the kernel's mask fills only the first 8 bytes of sa_mask.
        memset(old, 0, sizeof *old);
        old->sa_sigaction = reinterpret_cast<void (*)(int, siginfo_t*, void*)>(previous.handler);
        old->sa_flags = int(previous.flags);
        memcpy(&old->sa_mask, &previous.mask, sizeof previous.mask);
    }
    return 0;
}

// Drops the top byte and keeps the low 24 bits: 0x0100000b gives 11.
int Fuse::subjectSignalFromTarget(int signo)
{
    return signo & 0xffffff;
}

// An unset switch gives an empty string, so callers need no null check.
const char* Fuse::getInterpreterFsRoot()
{
    return FU_INTERPRETER_FSROOT != nullptr ? FU_INTERPRETER_FSROOT : "";
}

bool Fuse::isSubjectMachineType(uint32_t architecture) const
{
    // Before start-up has created the conventions object (an examination in a tool or test)
    // the answer is the one the conventions would give.
    if (conventions != nullptr)
        return conventions->isSubjectMachineType(int(architecture));
    return architecture == ELFPeeker::ARCH_X86;
}

// Appends at the tail, so the subject sees the entries in the order they were added. A null tail
// means the list is empty, and the entry becomes the head as well.
void Fuse::addAuxvEntry(uint32_t type, uint64_t value)
{
    AuxvEntry* entry = static_cast<AuxvEntry*>(auxvPool.allocate());
    entry->type = type;
    entry->value = value;
    entry->next = nullptr;
    if (auxvTail != nullptr)
        auxvTail->next = entry;
    else
        auxvHead = entry;
    auxvTail = entry;
}

void Fuse::initialiseSubjectLayout()
{
    setSubjectStackRoot(SubjectLayout::kStackRoot);
    setLowestStackAddress(SubjectLayout::kLowestStackAddress);
    setPreferredLoadBase(SubjectLayout::kPreferredLoadBase);
}

void Fuse::setSubjectStackRoot(uint32_t address) { subjectStackRoot = address; }
void Fuse::setLowestStackAddress(uint32_t address) { lowestStackAddress = address; }
void Fuse::setPreferredLoadBase(uint32_t address) { preferredLoadBase = address; }
uint32_t Fuse::getSubjectStackRoot() { return subjectStackRoot; }
uint32_t Fuse::getLowestStackAddress() { return lowestStackAddress; }
uint32_t Fuse::getPreferredLoadBase() { return preferredLoadBase; }

// Walks the list twice, first to size the buffer and then to fill it, at 8 bytes an entry: 3
// entries give 24. The buffer comes from malloc and passes to the caller. No end entry is added
// here; one appears only if it is in the list.
uint8_t* getSubjectAuxvImage(Fuse* fuse, uint32_t* byteCount)
{
    uint32_t count = 0;
    for (AuxvEntry* e = fuse->auxvHead; e != nullptr; e = e->next)
        count++;
    *byteCount = count * 8;
    // The extra byte keeps the request above zero for an empty list, where malloc could return
    // null and be mistaken for exhaustion. It is not part of byteCount.
    uint8_t* image = static_cast<uint8_t*>(malloc(count * 8 + 1));
    if (image == nullptr)
        reportPoolExhausted();
    uint8_t* out = image;
    for (AuxvEntry* e = fuse->auxvHead; e != nullptr; e = e->next, out += 8) {
        // The platform string's address is looked up now and the entry's own value ignored, so the
        // address may be set after the entry was added.
        uint64_t value = e->type == AuxvEntry::kPlatform ? fuse->platformStringAddress : e->value;
        putLittleEndian32(out, e->type);
        // The subject's entries are 32-bit pairs, so only the low half of the value is stored.
        putLittleEndian32(out + 4, static_cast<uint32_t>(value));
    }
    return image;
}
