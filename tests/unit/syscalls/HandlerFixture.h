// One subject thread and two subject pages (window 5, so a handler that skips the page map
// misses them) for handler tests: call a handler with up to six arguments, read and write the
// x86 little-endian values it leaves.
#ifndef HELIART_TESTS_UNIT_SYSCALLS_HANDLERFIXTURE_H
#define HELIART_TESTS_UNIT_SYSCALLS_HANDLERFIXTURE_H

#include "SubjectPages.h"
#include "SyscallTestSupport.h"

#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include <gtest/gtest.h>

// Runs a system-call handler on one subject thread with mapped pages, so that a test can place
// values in subject memory, make the call and read back what it left. call and call6 load the
// arguments, clear isError_ and invoke the handler, so isError_ speaks only for the latest call.
// The accessors go through pages_.at() for each byte, which makes them independent of the host's
// byte order. A derived fixture with its own SetUp must also run this one, or no pages are mapped.
class HandlerFixture : public ::testing::Test {
protected:
    static constexpr SubjectAddress kBuffer = SubjectPages::kBase + 0x100;
    static constexpr SubjectAddress kSecond = SubjectPages::kBase + 0x800;

    void SetUp() override { pages_.map(3, 2); }

    SyscallReturn call(SyscallHandlerFunction handler, uint32_t a1 = 0, uint32_t a2 = 0,
                       uint32_t a3 = 0, uint32_t a4 = 0)
    {
        // The handler is passed in directly and not looked up by number, so the number can stay 0.
        t_.setCall(0, {a1, a2, a3, a4, 0, 0});
        isError_ = false;
        return handler(&t_.thread, &isError_);
    }

    SyscallReturn call6(SyscallHandlerFunction handler, const uint32_t (&args)[6])
    {
        t_.setCall(0, args);
        isError_ = false;
        return handler(&t_.thread, &isError_);
    }

    uint32_t u32(SubjectAddress a)
    {
        // The bytes 04 03 02 01 read as 0x01020304.
        return uint32_t(*pages_.at(a)) | uint32_t(*pages_.at(a + 1)) << 8 |
               uint32_t(*pages_.at(a + 2)) << 16 | uint32_t(*pages_.at(a + 3)) << 24;
    }
    uint16_t u16(SubjectAddress a)
    {
        return uint16_t(*pages_.at(a) | *pages_.at(a + 1) << 8);
    }
    void putU32(SubjectAddress a, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            *pages_.at(a + i) = uint8_t(v >> (8 * i));
    }
    void putU16(SubjectAddress a, uint16_t v)
    {
        *pages_.at(a) = uint8_t(v);
        *pages_.at(a + 1) = uint8_t(v >> 8);
    }
    std::string text(SubjectAddress a, uint32_t capacity)
    {
        std::string s;
        // Stops at the capacity if no zero byte comes first, so unterminated text is still
        // bounded.
        for (uint32_t i = 0; i < capacity && *pages_.at(a + i) != 0; ++i)
            s += char(*pages_.at(a + i));
        return s;
    }
    void fill(SubjectAddress a, uint32_t count, uint8_t value)
    {
        for (uint32_t i = 0; i < count; ++i)
            *pages_.at(a + i) = value;
    }

    SubjectPages pages_;
    SyscallThread t_;
    bool isError_ = false;
};

#endif
