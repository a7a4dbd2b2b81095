// Executable memory for generated code.
#include "platform/ExecutableMemory.h"

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Smallest cache block of the processors that the generated code targets; using the smallest
// one is safe on every larger block size.
const uintptr_t kCacheBlock = 32;

size_t pageSize()
{
    return (size_t)sysconf(_SC_PAGESIZE);
}

} // namespace

uint64_t currentToc()
{
    uint64_t toc;
    __asm__("mr %0, 2" : "=r"(toc));
    return toc;
}

void flushInstructionCache(const void* start, const void* end)
{
    // Rounded down so that the block holding the first word is covered: 0x1010 to 0x1044 visits
    // 0x1000, 0x1020 and 0x1040.
    uintptr_t first = (uintptr_t)start & ~(kCacheBlock - 1);
    uintptr_t last = (uintptr_t)end;
    // The data must reach memory, with sync waiting for it, before icbi drops the stale
    // instructions; otherwise a refetch could bring the old words back. isync then discards what
    // was already prefetched.
    for (uintptr_t p = first; p < last; p += kCacheBlock)
        __asm__ __volatile__("dcbst 0, %0" : : "r"(p) : "memory");
    __asm__ __volatile__("sync" : : : "memory");
    for (uintptr_t p = first; p < last; p += kCacheBlock)
        __asm__ __volatile__("icbi 0, %0" : : "r"(p) : "memory");
    __asm__ __volatile__("isync" : : : "memory");
}

ExecutableMemory::~ExecutableMemory()
{
    unmap();
}

bool ExecutableMemory::map(size_t size, uint64_t hint)
{
    // The old mapping goes first, so a failed map leaves the object empty.
    unmap();
    size_t page = pageSize();
    // Works for power-of-two pages: 5000 bytes with 4096-byte pages give 8192.
    size_t rounded = (size + page - 1) & ~(page - 1);
    void* p = mmap((void*)hint, rounded, PROT_READ | PROT_WRITE | PROT_EXEC,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return false;
    base_ = (uint8_t*)p;
    size_ = rounded;
    used_ = 0;
    return true;
}

void ExecutableMemory::unmap()
{
    if (base_)
        munmap(base_, size_);
    base_ = nullptr;
    size_ = 0;
    used_ = 0;
}

uint32_t* ExecutableMemory::append(const uint32_t* words, size_t count)
{
    size_t bytes = count * sizeof(uint32_t);
    // Comparing with the space left avoids the overflow that used_ + bytes could have; used_ never
    // exceeds size_.
    if (!base_ || bytes > size_ - used_)
        return nullptr;
    uint32_t* at = (uint32_t*)(base_ + used_);
    memcpy(at, words, bytes);
    // Nothing is flushed here, so call flush before running the words.
    used_ += bytes;
    return at;
}

void ExecutableMemory::flush()
{
    if (base_)
        flushInstructionCache(base_, base_ + used_);
}

FunctionDescriptor ExecutableMemory::descriptorFor(const void* entry)
{
    FunctionDescriptor d;
    d.entry = (uint64_t)entry;
    d.toc = currentToc();
    d.environment = 0;
    return d;
}
