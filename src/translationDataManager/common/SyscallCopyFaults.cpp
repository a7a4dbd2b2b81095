// The armed state is the host thread's own, so the fault's handler reads it without locks.
// The checked copy is one routine of inline assembly: its four accesses are recorded with the
// place each continues at when it faults (the word loop falls back to bytes, so the copy
// stops at the exact byte; a faulting byte ends it).
#include "translationDataManager/common/SyscallCopyFaults.h"

namespace {

struct SyscallCopyState {
    bool armed;
    uint32_t faults;
};

thread_local SyscallCopyState copyState = {false, 0};

struct CheckedCopySite {
    uint64_t address;
    uint64_t landing;
    uint64_t isStore;
};

} // namespace

extern "C" const CheckedCopySite __start_heliart_checked_copy_sites[];
extern "C" const CheckedCopySite __stop_heliart_checked_copy_sites[];

void SyscallCopyFaults::arm()
{
    copyState.faults = 0;
    copyState.armed = true;
}

bool SyscallCopyFaults::disarm()
{
    copyState.armed = false;
    return copyState.faults != 0;
}

bool SyscallCopyFaults::armed()
{
    return copyState.armed;
}

void SyscallCopyFaults::note()
{
    ++copyState.faults;
}

uint32_t SyscallCopyFaults::count()
{
    return copyState.faults;
}

void SyscallCopyFaults::absorb(uint32_t since)
{
    if (copyState.faults > since)
        copyState.faults = since;
}

// The site (local label 0 of the access) and where it continues after a fault.
#define HELIART_CHECKED_SITE(landing, store)                                                   \
    ".pushsection heliart_checked_copy_sites,\"aw\"\n\t"                                       \
    ".balign 8\n\t"                                                                            \
    ".quad 0f\n\t"                                                                             \
    ".quad " landing "\n\t"                                                                    \
    ".quad " #store "\n\t"                                                                     \
    ".popsection\n"

__attribute__((noinline, noclone)) uint64_t copyBytesChecked(void* to, const void* from,
                                                             uint64_t count)
{
    uint64_t value;
    __asm__ volatile("1:\tcmpldi %2,8\n\t"
                     "blt 3f\n" HELIART_CHECKED_SITE("3f", 0) "0:\tldx %3,0,%1\n"
                     HELIART_CHECKED_SITE("3f", 1) "0:\tstdx %3,0,%0\n\t"
                     "addi %0,%0,8\n\t"
                     "addi %1,%1,8\n\t"
                     "addi %2,%2,-8\n\t"
                     "b 1b\n"
                     "3:\tcmpldi %2,0\n\t"
                     "beq 5f\n" HELIART_CHECKED_SITE("5f", 0) "0:\tlbzx %3,0,%1\n"
                     HELIART_CHECKED_SITE("5f", 1) "0:\tstbx %3,0,%0\n\t"
                     "addi %0,%0,1\n\t"
                     "addi %1,%1,1\n\t"
                     "addi %2,%2,-1\n\t"
                     "b 3b\n"
                     "5:"
                     : "+b"(to), "+b"(from), "+r"(count), "=&r"(value)
                     :
                     : "cr0", "memory");
    return count;
}

bool checkedCopyLanding(uint64_t pc, uint64_t* landing, bool* isStore)
{
    for (const CheckedCopySite* site = __start_heliart_checked_copy_sites;
         site != __stop_heliart_checked_copy_sites; ++site) {
        if (site->address == pc) {
            *landing = site->landing;
            *isStore = site->isStore != 0;
            return true;
        }
    }
    return false;
}
