// The synthesised files of the subject's own process, from the host's text and the subject's
// state, and the dispatcher over every synthesised file.
#include "fuse/proc-Slinux/ProcEmulation.h"
#include "fuse/proc-Slinux/ProcessFileTexts.h"
#include "fuse/proc-Slinux/ThreadTraceState.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/RangeMemoryManager.h"
#include "fuse/Slinux/ElfStackBuilder.h"
#include "fuse/Slinux/LinuxEnvironment.h"
#include "fuse/Slinux/MachineStart.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/common/TextFileBuffer.h"

#include "errorManager/tamber/ErrorCatalogue.h"
#include "subjectMachineStateManager/common/ProcessKeptSignals.h"
#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

ThreadContext* callingThread()
{
    return ProcEmulation::currentThread();
}

// The host file read whole; false with the errno in *error.
bool readWhole(const char* path, TextFileBuffer* text, uint32_t* error)
{
    text->fd = open(path, O_RDONLY);
    if (text->fd < 0) {
        *error = uint32_t(errno);
        return false;
    }
    bool read = text->readWholeFile(error);
    close(text->fd);
    text->fd = -1;
    return read;
}

bool readProcessFile(bool own, const char* hostPath, const char* name, TextFileBuffer* text,
                     uint32_t* error)
{
    char path[BaseFuse::kPathBufferSize];
    if (own) {
        // "self/./": a user-mode emulator under the translator (qemu) answers the exact path
        // /proc/self/stat with a stand-in of its own (zeros, no state letter); the kernel's
        // file lies one "." away.
        char relative[32];
        strcpy(relative, "/self/./");
        strcat(relative, name);
        if (!ProcEmulation::hostProcFile(path, sizeof path, relative)) {
            *error = ENAMETOOLONG;
            return false;
        }
        return readWhole(path, text, error);
    }
    return readWhole(hostPath, text, error);
}

} // namespace

// The subject's figures (the translator's own memory and signals are no part of them). Only a
// subject thread may take the region lock: a translator thread's question gets none.
namespace {

typedef MultiRangePosixMemoryMapper Mapper;
constexpr uint32_t kSubjectPageSize = 4096;

// Adds the resident subject pages of one run of host memory to the count in `context`.
bool countResidentRun(void* context, uint64_t host, uint32_t length, uint64_t, uint64_t)
{
    const uint64_t hostPage = Mapper::hostPageSize();
    const uint64_t first = host & ~(hostPage - 1);
    const uint64_t hostPages = (host + length - first + hostPage - 1) / hostPage;
    unsigned char* residency = static_cast<unsigned char*>(malloc(hostPages));
    if (residency == nullptr)
        return false;
    if (mincore(reinterpret_cast<void*>(first), hostPages * hostPage, residency) == 0) {
        uint64_t* resident = static_cast<uint64_t*>(context);
        for (uint64_t offset = 0; offset < length; offset += kSubjectPageSize)
            if (residency[(host + offset - first) / hostPage] & 1)
                *resident += kSubjectPageSize;
    }
    free(residency);
    return true;
}

// The memory figures of the subject's areas, under the region lock.
void addSubjectMemory(ThreadContext* thread, ProcessFacts* facts)
{
    lockSubjectRegions(thread);
    facts->virtualSize = RangeMemoryManager::mappedBytes();
    facts->dataSize = RangeMemoryManager::dataBytes();
    for (VMArea* area = RangeMemoryManager::head()->next;
         area != nullptr && area != RangeMemoryManager::tail(); area = area->next) {
        const uint64_t start = area->effectiveStart();
        const uint64_t end = area->effectiveEnd();
        if (end <= start)
            continue;
        if (area->isStack())
            facts->stackSize += end - start;
        if (area->executable && area->kind == VMArea::KIND_ELF_SEGMENT)
            facts->textSize += end - start;
        uint64_t resident = 0;
        Mapper::forEachMappedRun(&resident, uint32_t(start), uint32_t(end - start),
                                 countResidentRun, 0, 0);
        facts->residentSize += resident;
        if (area->name != nullptr)
            facts->residentFileSize += resident;
    }
    unlockSubjectRegions(thread);
}

// The thread's blocked signals and the process's ignored and caught ones, bit n-1 for signal n,
// and the pending ones the translator holds for the thread and for the process.
void addSubjectSignals(ThreadContext* thread, ProcessFacts* facts)
{
    for (int signo = 1; signo <= 64; ++signo) {
        const uint64_t bit = uint64_t(1) << (signo - 1);
        if (sigismember(&thread->subjectSignalMask, signo) == 1)
            facts->blockedSignals |= bit;
        if (thread->signalActions == nullptr)
            continue;
        const uint32_t handler = thread->signalActions->handlerOf(signo, thread);
        if (handler == SubjectSignalActionTable::kHandlerIgnore)
            facts->ignoredSignals |= bit;
        else if (handler != SubjectSignalActionTable::kHandlerDefault)
            facts->caughtSignals |= bit;
    }
    facts->threadPendingSignals = thread->heldSubjectSignals.parkedNumbers();
    facts->sharedPendingSignals = ProcessKeptSignals::numbers();
}

} // namespace

ProcessFacts currentProcessFacts(pid_t pid)
{
    ProcessFacts facts = {};
    facts.pid = pid;
    ThreadContext* thread = callingThread();
    if (theFuse)
        theFuse->getCommandName(thread, facts.commandName);
    ThreadContext* named = threadManager ? threadManager->findContextByTid(uint32_t(pid)) : nullptr;
    ThreadTraceState trace = threadTraceState(named);
    facts.tracedAndStopped = trace.tracerPid != -1 && trace.stoppedForTracer;
    facts.parentOutsideWorld = subjectOutsideParent != 0;
    facts.stackRoot = Fuse::getSubjectStackRoot();
    // The size of the mappings for every reader; the resident pages (a walk of every area) and
    // the signal sets for the process's own readers, the listener serving another process's
    // request keeping to the host's figures there.
    if (thread != nullptr) {
        lockSubjectRegions(thread);
        facts.virtualSize = RangeMemoryManager::mappedBytes();
        unlockSubjectRegions(thread);
    }
    if (thread != nullptr && !ProcEmulation::isServingRequest()) {
        // The named thread's own mask where it is one of ours, else the asker's.
        facts.haveSubjectState = true;
        addSubjectMemory(thread, &facts);
        addSubjectSignals(named != nullptr ? named : thread, &facts);
    }
    facts.threadCount = threadManager ? int32_t(threadManager->getThreadCount()) : 1;
    if (facts.threadCount < 1)
        facts.threadCount = 1;
    if (theFuse) {
        facts.haveBreak = true;
        facts.initialBreak = theFuse->breakStart;
        facts.currentBreak = theFuse->currentBreak;
    }
    return facts;
}

char* ProcEmulation::getStatData(pid_t pid, bool ownProcess, const char* hostPath,
                                 uint32_t* length)
{
    TextFileBuffer text;
    if (!readProcessFile(ownProcess, hostPath, "stat", &text, length))
        return nullptr;
    rewriteStatText(&text, currentProcessFacts(pid), ownProcess, length);
    return text.data;
}

char* ProcEmulation::getStatusData(pid_t pid, bool ownProcess, const char* hostPath,
                                   uint32_t* length)
{
    TextFileBuffer text;
    if (!readProcessFile(ownProcess, hostPath, "status", &text, length))
        return nullptr;
    rewriteStatusText(&text, currentProcessFacts(pid), ownProcess);
    *length = uint32_t(text.length);
    return text.data;
}

char* ProcEmulation::getStatmData(const char* hostPath, uint32_t* length)
{
    ThreadContext* thread = callingThread();
    // As for the status file: the host's figures to a request being served.
    if (thread == nullptr || isServingRequest()) {
        TextFileBuffer text;
        if (!readProcessFile(true, hostPath, "statm", &text, length))
            return nullptr;
        *length = uint32_t(text.length);
        return text.data;
    }
    ProcessFacts facts = {};
    addSubjectMemory(thread, &facts);
    constexpr uint64_t kPage = 4096;
    char* out = new char[128];
    // size resident shared text lib data dt, as Linux gives them (lib and dt are always 0).
    const int written = snprintf(out, 128, "%llu %llu %llu %llu 0 %llu 0\n",
                                 static_cast<unsigned long long>(facts.virtualSize / kPage),
                                 static_cast<unsigned long long>(facts.residentSize / kPage),
                                 static_cast<unsigned long long>(facts.residentFileSize / kPage),
                                 static_cast<unsigned long long>(facts.textSize / kPage),
                                 static_cast<unsigned long long>(
                                     (facts.dataSize + facts.stackSize) / kPage));
    *length = written > 0 ? uint32_t(written) : 0;
    return out;
}

char* ProcEmulation::getMapsData(uint32_t* length)
{
    ThreadContext* thread = callingThread();
    size_t capacity = 16;
    size_t count = 0;
    MapsRecord* records = static_cast<MapsRecord*>(malloc(capacity * sizeof(MapsRecord)));
    const uint32_t heapStart = theFuse ? theFuse->breakStart : 0;
    const uint32_t heapEnd = theFuse ? theFuse->currentBreak : 0;
    lockSubjectRegions(thread);
    for (VMArea* area = RangeMemoryManager::head()->next; area && area != RangeMemoryManager::tail();
         area = area->next) {
        if (count == capacity) {
            capacity *= 2;
            records = static_cast<MapsRecord*>(realloc(records, capacity * sizeof(MapsRecord)));
        }
        MapsRecord& r = records[count++];
        r.start = uint32_t(area->effectiveStart());
        r.length = uint32_t(area->effectiveEnd() - area->effectiveStart());
        r.read = area->readable;
        r.write = area->writable;
        r.execute = area->executable;
        r.shared = area->shared;
        r.device = 0;
        r.offset = area->fileOffset;
        r.inode = area->inode;
        r.name = nullptr;
        const bool stack = area->isStack();
        const bool heap = !stack && area->name == nullptr && heapEnd > heapStart &&
                          r.start >= heapStart && r.start < heapEnd;
        if (stack || heap) {
            r.name = stack ? "[stack]" : "[heap]";
            r.offset = r.start;
        } else if (area->name) {
            r.name = strdup(area->name);
            struct stat st;
            if (stat(area->name, &st) == 0)
                r.device = st.st_dev;
        }
    }
    unlockSubjectRegions(thread);
    char* out = new char[mapsTextSize(records, count)];
    const char* root = BaseFuse::getSubjectWorldRoot(BaseFuse::WORLD_ROOT);
    *length = uint32_t(formatMapsLines(records, count, root ? root : "", out));
    for (size_t i = 0; i < count; ++i) {
        if (records[i].name && records[i].name[0] != '[')
            free(const_cast<char*>(records[i].name));
    }
    free(records);
    return out;
}

char* ProcEmulation::getSubjectCmdlineData(uint32_t* length, bool regionLockHeld)
{
    if (subjectArgumentAreaEnd < subjectArgumentAreaStart || subjectArgumentAreaStart == 0) {
        *length = 0;
        return new char[1];
    }
    size_t count = size_t(subjectArgumentAreaEnd - subjectArgumentAreaStart) + 1;
    char* bytes = new char[count + 1];
    ThreadContext* thread = callingThread();
    if (!regionLockHeld)
        lockSubjectRegions(thread);
    copySubjectToTarget(subjectArgumentAreaStart, bytes, uint32_t(count));
    if (!regionLockHeld)
        unlockSubjectRegions(thread);
    const char* root = BaseFuse::getSubjectWorldRoot(BaseFuse::WORLD_ROOT);
    *length = uint32_t(cmdlineFromArgumentArea(bytes, count, root ? root : ""));
    return bytes;
}

char* ProcEmulation::getEnvironData(uint32_t* length)
{
    uint32_t count = 0;
    char** strings = buildEnvironmentVector(&processEnvironment, false, 0, &count);
    size_t total = 0;
    for (uint32_t i = 0; i < count; ++i)
        total += strlen(strings[i]) + 1;
    char* out = new char[total + 1];
    size_t used = 0;
    for (uint32_t i = 0; i < count; ++i) {
        size_t stringLength = strlen(strings[i]) + 1;
        memcpy(out + used, strings[i], stringLength);
        used += stringLength;
        free(strings[i]);
    }
    free(strings);
    *length = uint32_t(used);
    return out;
}

char* ProcEmulation::getProcData(pid_t pid, bool ownProcess, char* hostPath, int index,
                                 int* length)
{
    uint32_t* out = reinterpret_cast<uint32_t*>(length);
    switch (index) {
    case PROC_CPUINFO: return getCpuinfoData(out);
    case PROC_MOUNTS:
    case PROC_SELF_MOUNTS: return getMountsData(out);
    case PROC_VERSION: return getVersionData(out);
    case PROC_NET_IGMP: return getNetIgmpData(out);
    case PROC_NET_RAW6: return getNetRaw6Data(out);
    case PROC_NET_RAW: return getNetRawData(out);
    case PROC_NET_ROUTE: return getNetRouteData(out);
    case PROC_NET_TCP6: return getNetTcp6Data(out);
    case PROC_NET_TCP: return getNetTcpData(out);
    case PROC_NET_UDP6: return getNetUdp6Data(out);
    case PROC_NET_UDP: return getNetUdpData(out);
    case PROC_SELF_AUXV: {
        uint8_t* image = theFuse ? getSubjectAuxvImage(theFuse, out) : nullptr;
        if (!image) {
            *out = 0;
            return new char[1];
        }
        char* copy = new char[*out + 1];
        memcpy(copy, image, *out);
        free(image);
        return copy;
    }
    // The listener reads the argument area, mapped for the process's whole life, without the
    // regions' lock: a subject thread that finds that lock taken restarts its partition, which
    // an interpreting thread cannot do.
    case PROC_SELF_CMDLINE: return getSubjectCmdlineData(out, isServingRequest());
    case PROC_SELF_ENVIRON: return getEnvironData(out);
    case PROC_SELF_MAPS: return getMapsData(out);
    case PROC_SELF_STATM: return getStatmData(hostPath, out);
    case PROC_SELF_STATUS: return getStatusData(pid, ownProcess, hostPath, out);
    case PROC_SELF_STAT: return getStatData(pid, ownProcess, hostPath, out);
    case PROC_SYS_OSRELEASE: return getOsreleaseData(out);
    default:
        reportDefaultCaseReached(ReportState{
            "src/fuse/proc-Slinux/ProcessFileGenerators.cpp",
            "static char* ProcEmulation::getProcData(pid_t, bool, char*, int, int*)", __LINE__});
        return nullptr;
    }
}
