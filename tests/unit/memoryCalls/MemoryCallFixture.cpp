// The memory-call fixture: set-up and the return of every mapping to the host.
#include "MemoryCallFixture.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

// Builds the process-wide state that the memory handlers read, runs a handler against it, and
// takes it all down again. The process object and the region list are globals, so both are set
// before each test and cleared after it. Tests go through call, which loads six argument words and
// runs one handler on the fixture's own thread. mapAnonymous and reserve fill the address space,
// and areas and areaAt read back what the region list recorded.
void MemoryCallTest::SetUp()
{
    theFuse = &fuse;
    RangeMemoryManager::reset();
    // The region lock records its owner by thread id.
    caller.thread.tid = static_cast<uint32_t>(syscall(SYS_gettid));
}

void MemoryCallTest::TearDown()
{
    // Page by page over the whole space below the top: mappings the calls made and moved.
    const uint64_t top = RangeMemoryManager::kSubjectSpaceEnd;
    const uint64_t host = Mapper::hostPageSize();
    for (uint64_t address = 0; address < top; address += host) {
        if (!isMapped(static_cast<uint32_t>(address)))
            continue;
        // The host address is found through the page's range entry, so the unmap has to come
        // before clearPageRanges drops that entry.
        munmap(reinterpret_cast<void*>(Mapper::hostAddressIn(
                   Mapper::getPageRange(static_cast<uint32_t>(address)),
                   static_cast<uint32_t>(address))),
               host);
        Mapper::clearPageRanges(static_cast<uint32_t>(address), static_cast<uint32_t>(host));
    }
    RangeMemoryManager::reset();
    theFuse = nullptr;
}

int32_t MemoryCallTest::call(Handler handler, uint32_t b, uint32_t c, uint32_t d, uint32_t s,
                             uint32_t di, uint32_t bp)
{
    caller.setCall(0, {b, c, d, s, di, bp});
    // Cleared here so that a flag left by an earlier failing call cannot pass for the result of
    // this one.
    isError = false;
    return handler(&caller.thread, &isError);
}

uint32_t MemoryCallTest::mapAnonymous(uint32_t address, uint32_t length, uint32_t protection,
                                      uint32_t flags)
{
    const int32_t result =
        call(PSyscalls::Linux_mmap2, address, length, protection, flags, uint32_t(-1), 0);
    EXPECT_FALSE(isError) << "mmap2 failed with errno " << result;
    return static_cast<uint32_t>(result);
}

std::vector<VMArea*> MemoryCallTest::areas() const
{
    std::vector<VMArea*> list;
    // head and tail are sentinels that hold no area, so an empty list gives an empty vector.
    for (VMArea* a = RangeMemoryManager::head()->next; a != RangeMemoryManager::tail(); a = a->next)
        list.push_back(a);
    return list;
}

VMArea* MemoryCallTest::areaAt(uint32_t start) const
{
    for (VMArea* a : areas())
        if (a->start == start)
            return a;
    return nullptr;
}

void MemoryCallTest::reserve(uint32_t start, uint32_t length)
{
    RangeMemoryManager::addArea(start, length, false, false, false, VMArea::KIND_ELF_SEGMENT,
                                false, nullptr, -1, 0, 0);
}
