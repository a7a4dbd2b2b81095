// A subject thread calling the memory handlers in mode 0, with the process object, an empty
// region list, and everything the calls mapped given back to the host afterwards.
#ifndef HELIART_TESTS_UNIT_MEMORYCALLS_MEMORYCALLFIXTURE_H
#define HELIART_TESTS_UNIT_MEMORYCALLS_MEMORYCALLFIXTURE_H

#include "../syscalls/SyscallTestSupport.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/RangeMemoryManager.h"
#include "fuse/syscalls-Slinux/PSyscalls.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <vector>

class MemoryCallTest : public ::testing::Test {
protected:
    typedef MultiRangePosixMemoryMapper Mapper;
    typedef SyscallReturn (*Handler)(ThreadContext*, bool*);
    static constexpr uint32_t kPage = 4096;

    void SetUp() override;
    void TearDown() override;

    // Runs a handler with EBX.. set from `args`; the error flag lands in isError.
    int32_t call(Handler handler, uint32_t b, uint32_t c = 0, uint32_t d = 0, uint32_t s = 0,
                 uint32_t di = 0, uint32_t bp = 0);
    // mmap2 with no descriptor; the result address (the test fails on an error).
    uint32_t mapAnonymous(uint32_t address, uint32_t length, uint32_t protection,
                          uint32_t flags = 0x22);

    std::vector<VMArea*> areas() const;
    // The area that starts at `start`, or null.
    VMArea* areaAt(uint32_t start) const;
    static bool isMapped(uint32_t address)
    {
        return Mapper::getPageRange(address) != Mapper::kUnmappedRange;
    }
    // The host bytes behind a mapped subject address.
    static uint8_t* bytes(uint32_t address)
    {
        return reinterpret_cast<uint8_t*>(
            Mapper::hostAddressIn(Mapper::getPageRange(address), address));
    }
    // A region-list entry with no host memory behind it, to occupy address space.
    static void reserve(uint32_t start, uint32_t length);

    SyscallThread caller;
    Fuse fuse{"/bin/probe"};
    bool isError = false;
};

#endif
