// Two consecutive subject pages held in different host ranges, so that an access across their
// boundary must be split and each piece looked up on its own page.
#ifndef HELIART_TESTS_MACHINESTART_SPLITPAGES_H
#define HELIART_TESTS_MACHINESTART_SPLITPAGES_H

#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "translationDataManager/common/SubjectMemoryAccess.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

class SplitPages : public ::testing::Test {
protected:
    typedef MultiRangePosixMemoryMapper Mapper;
    static constexpr SubjectAddress kFirst = 0x03000000;
    static constexpr uint32_t kFirstRange = 5;
    static constexpr uint32_t kSecondRange = 6;

    void SetUp() override
    {
        pageSize_ = Mapper::hostPageSize();
        savedDirect_ = directSubjectAccess;
        directSubjectAccess = 0;
        mapPage(0, kFirstRange);
        mapPage(1, kSecondRange);
    }

    void TearDown() override
    {
        for (int i = 0; i < 2; ++i) {
            Mapper::clearPageRanges(kFirst + i * pageSize_, pageSize_);
            munmap(host_[i], pageSize_);
        }
        directSubjectAccess = savedDirect_;
    }

    // The host byte behind a subject address of the two pages.
    uint8_t* hostByte(SubjectAddress address)
    {
        uint32_t offset = address - kFirst;
        return static_cast<uint8_t*>(host_[offset / pageSize_]) + offset % pageSize_;
    }

    SubjectAddress pageEnd() const { return kFirst + pageSize_; }

    uint32_t pageSize_ = 0;

private:
    void mapPage(int index, uint32_t range)
    {
        SubjectAddress page = kFirst + index * pageSize_;
        void* want = reinterpret_cast<void*>(Mapper::hostAddressIn(range, page));
        host_[index] = mmap(want, pageSize_, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        ASSERT_EQ(want, host_[index]);
        Mapper::clearAndUpdatePageMapRegion(nullptr, page, pageSize_, PROT_READ | PROT_WRITE, range);
    }

    void* host_[2] = {nullptr, nullptr};
    uint8_t savedDirect_ = 0;
};

#endif
