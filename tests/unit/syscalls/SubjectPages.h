// Subject pages for handler tests: `count` writable pages at kBase (their host pages in window 0
// below mode 3 and in window 5 in mode 3, so anything that skips the page map misses them), one
// unmapped page after them, the region list to match, and the Fuse object the handlers consult.
#ifndef HELIART_TESTS_UNIT_SYSCALLS_SUBJECTPAGES_H
#define HELIART_TESTS_UNIT_SYSCALLS_SUBJECTPAGES_H

#include "MemoryModes.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/RangeMemoryManager.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"

#include <gtest/gtest.h>

#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

class SubjectPages {
public:
    typedef MultiRangePosixMemoryMapper Mapper;
    static constexpr SubjectAddress kBase = 0x06000000;
    static constexpr uint32_t kPage = 4096;

    // Host pages hold whole subject pages: the mapping is rounded up to host pages.
    void map(uint32_t mode, uint32_t pages)
    {
        ASSERT_EQ(Mapper::hostPageSize() % kPage, 0u);
        mode_.set(mode);
        range_ = mode == 3 ? 5 : 0;
        const uint32_t host = Mapper::hostPageSize();
        length_ = (pages * kPage + host - 1) / host * host;
        void* want = reinterpret_cast<void*>(Mapper::hostAddressIn(range_, kBase));
        host_ = static_cast<uint8_t*>(mmap(want, length_, PROT_READ | PROT_WRITE,
                                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                                           -1, 0));
        ASSERT_EQ(want, host_);
        memset(host_, 0, length_);
        Mapper::clearAndUpdatePageMapRegion(nullptr, kBase, length_, PROT_READ | PROT_WRITE,
                                            static_cast<unsigned char>(range_));
        theFuse = &fuse_;
        RangeMemoryManager::reset();
        RangeMemoryManager::addArea(kBase, length_, true, true, false, VMArea::KIND_ANONYMOUS,
                                    false, nullptr, -1, 0, 0);
    }

    void unmap()
    {
        if (host_ == nullptr)
            return;
        RangeMemoryManager::reset();
        theFuse = nullptr;
        // A page the handler moved into window 0 lives there now.
        for (uint32_t offset = 0; offset < length_; offset += kPage) {
            uint32_t range = Mapper::getPageRange(kBase + offset);
            munmap(reinterpret_cast<void*>(Mapper::hostAddressIn(range, kBase + offset)), kPage);
        }
        Mapper::clearPageRanges(kBase, length_);
        mode_.restore();
        host_ = nullptr;
    }

    ~SubjectPages() { unmap(); }

    // The first subject address past the mapped pages: no area, no host page.
    SubjectAddress unmappedAddress() const { return kBase + length_; }

    // The host bytes of a subject address, wherever its page lies now.
    uint8_t* at(SubjectAddress address) const
    {
        return reinterpret_cast<uint8_t*>(
            Mapper::hostAddressIn(Mapper::getPageRange(address), address));
    }

    static ThreadContext* callerContext()
    {
        static ThreadContext* context = nullptr;
        if (context == nullptr) {
            if (threadManager == nullptr)
                threadManager = new ThreadManager();
            context = new ThreadContext(false);
            context->allocateRegisterBlock();
            context->signalActions = nullptr;
            context->tid = static_cast<uint32_t>(syscall(SYS_gettid));
            threadManager->setContextForCaller(context);
        }
        return context;
    }

private:
    MemoryMode mode_;
    uint32_t range_ = 0;
    uint32_t length_ = 0;
    uint8_t* host_ = nullptr;
    Fuse fuse_{"/bin/probe"};
};

#endif
