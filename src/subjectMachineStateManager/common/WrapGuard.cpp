// The guard past subject window 0 that lets generated code leave address sums uncropped.
#include "subjectMachineStateManager/common/WrapGuard.h"

#include <sys/mman.h>
#include <unistd.h>

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace {

// Keeps the guard's process-wide state and answers from it whether a sum may stay uncropped and
// what a faulting address means. Mapping and giving up are separate: after too many stepped faults
// inForce turns false, but the pages stay mapped and contains still recognises faults from older
// code.
bool reserved = false;
bool givenUp = false;
bool codeDropped = false;
uint32_t steppedFaults = 0;

constexpr uint32_t kCodeKeyBit = 1u << 16;

} // namespace

bool WrapGuard::reserve()
{
    if (reserved)
        return true;
    void* at = mmap(reinterpret_cast<void*>(kStart), kLength, PROT_NONE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (at == MAP_FAILED)
        return false;
    if (reinterpret_cast<uint64_t>(at) != kStart) {
        // A kernel without MAP_FIXED_NOREPLACE took the address as a hint.
        munmap(at, kLength);
        return false;
    }
    reserved = true;
    return true;
}

void WrapGuard::release()
{
    if (!reserved)
        return;
    reserved = false;
    munmap(reinterpret_cast<void*>(kStart), kLength);
}

bool WrapGuard::inForce()
{
    return reserved && !__atomic_load_n(&givenUp, __ATOMIC_ACQUIRE);
}

bool WrapGuard::contains(uint64_t host)
{
    return reserved && host >= kStart && host - kStart < kLength;
}

// Cropping to 32 bits undoes the missing wrap: host 0x100000010 gives subject 0x10. With 4 KiB
// pages the top page starts at 0xFFFFFFFFFFFFF000. On false, *subject is left unwritten.
bool WrapGuard::wrappedAddress(uint64_t host, uint32_t* subject)
{
    const uint64_t page = uint64_t(getpagesize());
    if (!contains(host) && host < ~uint64_t(0) - page + 1)
        return false;
    *subject = uint32_t(host);
    return true;
}

bool WrapGuard::noteSteppedFault()
{
    // The atomic count gives each faulting thread its own number. The 64th fault sets givenUp, and
    // that call and later ones return true until noteCodeDropped.
    const uint32_t count = __atomic_add_fetch(&steppedFaults, 1, __ATOMIC_RELAXED);
    if (count >= kFaultsBeforeGivingUp)
        __atomic_store_n(&givenUp, true, __ATOMIC_RELEASE);
    return count >= kFaultsBeforeGivingUp && !__atomic_load_n(&codeDropped, __ATOMIC_ACQUIRE);
}

void WrapGuard::noteCodeDropped()
{
    __atomic_store_n(&codeDropped, true, __ATOMIC_RELEASE);
}

uint32_t WrapGuard::codeKeyBit()
{
    return inForce() ? kCodeKeyBit : 0;
}

void WrapGuard::setReservedForTest(bool on)
{
    reserved = on;
    givenUp = false;
    codeDropped = false;
    steppedFaults = 0;
}
