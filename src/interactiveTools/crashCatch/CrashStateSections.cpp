// The sections of the subject's state: threads, the syscall rings, the host mappings, the
// integer register block and the subject region list.
#include "interactiveTools/crashCatch/CrashCatch.h"

#include "fuse/Slinux-Sx86/RangeMemoryManager.h"
#include "subjectMachineStateManager/common/RegisterNames.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "utility/Utility.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace {

// Prints what is known of the subject at the crash: its threads, recent syscalls and errors, the
// process's mappings, the integer register block and the subject's memory areas. dumpThreads
// yields the calling thread's context, or null, and the sections that take a context print nothing
// when given null. Register words go through readWordSafely, so a bad block address costs a line
// of output and not the report. Text is built in small stack buffers.
constexpr uint32_t kArbLines = 127;
constexpr size_t kMapsPiece = 1008;

void dumpRing(const uint16_t* ring, uint32_t index, bool wrapped, const char* start,
              const char* end, bool errors)
{
    const uint32_t ringSize = ThreadContext::kSyscallRingSize;
    // Before the first wrap only `index` entries are printed, afterwards the full ring. With index
    // 3 and no wrap, slots 3, 2 and 1 are printed in that order; slot 0 is reached only once the
    // ring has wrapped.
    const uint32_t count = wrapped ? ringSize : index;
    if (count == 0)
        return;
    crashPrintf("%s", start);
    for (uint32_t i = 0; i < count; ++i) {
        // An error entry packs two numbers into 16 bits: the syscall in the high byte, the error
        // in the low one. 0x0502 prints as syscall 5, error 2.
        const uint32_t entry = ring[index % ringSize];
        if (errors)
            crashPrintf("%d. Syscall: %d Err# %d\n", int(i), int(entry / 256), int(entry & 0xFF));
        else
            crashPrintf("%d. %d\n", int(i), int(entry));
        // Steps one slot back. Adding ringSize - 1 instead of subtracting 1 keeps the unsigned
        // index from wrapping below zero: slot 0 leads to ringSize - 1.
        index = (index + ringSize - 1) % ringSize;
    }
    crashPrintf("%s", end);
}

const char* kindName(uint32_t kind, char* unknown, size_t size)
{
    switch (kind) {
    case 0: return "UNKNOWN";
    case 1: return "Stack";
    case 2: return "Elf";
    case 4: return "Heap";
    case 8: return "LIBRARY";
    case 16: return "TEXT";
    case 32: return "DATA";
    case 128: return "Reservation";
    case 256: return "LMMarker";
    default:
        snprintf(unknown, size, "??? (type %d)", int(kind));
        return unknown;
    }
}

void* asPointer(uint64_t value)
{
    return reinterpret_cast<void*>(uintptr_t(value));
}

} // namespace

namespace {

struct ThreadListing {
    uint32_t caller;
    // Stays null when the walk meets no thread with the caller's id.
    ThreadContext* current;
};

bool listThread(ThreadContext* t, void* arg)
{
    ThreadListing* listing = static_cast<ThreadListing*>(arg);
    if (t->tid == listing->caller) {
        if (listing->current == nullptr)
            listing->current = t;
        crashPrintf("(%d crashed) ", int(t->tid));
    } else {
        crashPrintf("%d ", int(t->tid));
    }
    return true;
}

} // namespace

// One walk, the crash catcher's: it waits for the thread map only a bounded time and allocates
// nothing, since the crash may have come inside malloc or with the map held. A thread the map
// does not know gets no context made for it here.
ThreadContext* CrashCatch::dumpThreads()
{
    crashPrintf("--- Thread Dump ---\n\n");
    if (threadManager == nullptr) {
        crashPrintf("--- End of Thread Dump ---\n\n");
        return nullptr;
    }
    // The report runs on the thread that crashed, so its own id marks the crashed entry in the
    // list.
    ThreadListing listing{uint32_t(Utility::getThreadId()), nullptr};
    crashPrintf("Active threads:\n");
    threadManager->forEachThreadWhileCrashing(listThread, &listing);
    crashPrintf("--- End of Thread Dump ---\n\n");
    return listing.current;
}

void CrashCatch::dumpLastSyscalls(ThreadContext* thread)
{
    if (thread == nullptr)
        return;
    dumpRing(thread->lastSyscalls, thread->lastSyscallsIndex, thread->lastSyscallsWrapped != 0,
             "--- Start of last syscalls ---\n", "--- End of last syscalls ---\n\n", false);
    dumpRing(thread->lastErrors, thread->lastErrorsIndex, thread->lastErrorsWrapped != 0,
             "--- Start of last errors ---\n", "--- End of last errors ---\n\n", true);
}

void CrashCatch::dumpVMAs()
{
    crashPrintf("--- VMAs ---\n");
    // The file is read with plain system calls into a stack buffer, which needs no heap. A failed
    // open still leaves both section markers in the report.
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char piece[kMapsPiece + 1];
        ssize_t n;
        // A piece may end in the middle of a line; as no newline is added, the next piece
        // continues it. The buffer's extra byte holds the terminator even after a full read.
        while ((n = read(fd, piece, kMapsPiece)) > 0) {
            piece[n] = 0;
            crashPrintf("%s", piece);
        }
        close(fd);
    }
    crashPrintf("--- End of VMAs ---\n\n");
}

void CrashCatch::dumpIntegerARB(ThreadContext* thread)
{
    if (thread == nullptr || thread->registerBlock == nullptr)
        return;
    crashPrintf("--- Subject integer ARB dump from %p ---\n",
                static_cast<void*>(thread->registerBlock));
    for (uint32_t id = 0; id < kArbLines; ++id) {
        const char* name = registerNames.getMapping(RegisterID(id));
        char label[64];
        snprintf(label, sizeof label, "%s:", name != nullptr ? name : "?");
        bool ok = false;
        // Only the address of the register is computed here; the load itself happens inside the
        // safe reader. One unreadable word is reported and the loop goes on to the next register.
        const uint32_t word =
            readWordSafely(&ok, uint64_t(uintptr_t(&thread->registerBlock[id])));
        if (ok)
            crashPrintf("%-16s 0x%08x\n", label, word);
        else
            crashPrintf("%-16s (bad address)\n", label);
    }
    crashPrintf("--- End of subject integer ARB dump ---\n\n");
}

void CrashCatch::dumpSubjectMemoryMaps()
{
    crashPrintf("--- Start of subject memory maps ---\n");
    crashPrintf("\n--- Dumping maps ---\n");
    // The walk starts after the head and stops before the tail, so neither end of the list is
    // printed as an area.
    for (VMArea* a = RangeMemoryManager::head()->next;
         a != nullptr && a != RangeMemoryManager::tail(); a = a->next) {
        const char r = a->readable ? 'r' : '-';
        const char w = a->writable ? 'w' : '-';
        const char x = a->executable ? 'x' : '-';
        // An area whose current size differs from its full size has a reserved part. For a
        // growable area it lies below the used part and is printed first: start 0x1000 with used
        // 0x5000 gives a reservation of 0x4000. For others it lies above and is printed
        // afterwards, which keeps the output in address order.
        const bool reserved = a->currentSize != a->size;
        const uint64_t used = a->effectiveStart();
        if (reserved && a->growable)
            crashPrintf("[%p->%p][%p] --- reservation\n", asPointer(a->start), asPointer(used),
                        asPointer(used - a->start));
        char unknown[32];
        crashPrintf("[%p->%p][%p] %c%c%c %s%s", asPointer(used), asPointer(a->effectiveEnd()),
                    asPointer(a->currentSize), r, w, x,
                    kindName(a->kind, unknown, sizeof unknown), a->shared ? "-SHARED" : "");
        if (a->name != nullptr)
            crashPrintf(" '%s'", a->name);
        crashPrintf("\n");
        if (reserved && !a->growable)
            crashPrintf("[%p->%p][%p] --- reservation\n", asPointer(a->effectiveEnd()),
                        asPointer(a->extentEnd()), asPointer(a->extentEnd() - a->effectiveEnd()));
    }
    crashPrintf("--- end maps ---\n");
    crashPrintf("--- End of subject memory maps ---\n\n");
}
