// A subject thread with a descriptor table, subject pages and a temporary subject world: the
// file calls are made through their handlers as the dispatcher would make them.
#ifndef HELIART_TESTS_UNIT_FILECALLS_FILECALLFIXTURE_H
#define HELIART_TESTS_UNIT_FILECALLS_FILECALLFIXTURE_H

#include "../fuseFiles/TempWorld.h"
#include "../syscalls/SubjectPages.h"
#include "../syscalls/SyscallTestSupport.h"

#include "fuse/Slinux/FileDescriptorEntry.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "subjectMachineStateManager/common/SharedRecords.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

// Calls a handler directly with a thread, its registers, memory and descriptor table set up by
// hand. The order is setUp(), then the put helpers and call(), then the load helpers, and last
// tearDown(). Arguments are subject addresses, and all access to them goes through pages. The
// table is shared by the calls of one test, so a descriptor from open can be used by the next
// call.
class FileCallFixture {
public:
    typedef SyscallReturn (*Handler)(ThreadContext*, bool*);

    struct Answer {
        int32_t value;
        bool isError;
    };

    void setUp(uint32_t mode)
    {
        pages.map(mode, 4);
        main.thread.tid = uint32_t(syscall(SYS_gettid));
        table.capacity = 256;
        table.entries = static_cast<FileDescriptorEntry**>(calloc(256, sizeof(void*)));
        main.thread.descriptorTable = &table;
    }

    // Closes what the handlers left open and releases the entry of each slot. Descriptors 0 to 2
    // belong to the test process and stay open.
    void tearDown()
    {
        for (uint32_t fd = 0; fd < table.capacity; ++fd) {
            if (table.entries[fd] != nullptr) {
                if (fd > 2)
                    ::close(int(fd));
                table.entries[fd]->release();
                table.entries[fd] = nullptr;
            }
        }
        main.thread.descriptorTable = nullptr;
        free(table.entries);
        table.entries = nullptr;
        table.capacity = 0;
        pages.unmap();
    }

    // Arguments not given are 0 and those past the sixth are dropped. On failure value holds the
    // positive errno and isError is set.
    Answer call(uint32_t number, Handler handler, std::vector<uint32_t> args)
    {
        uint32_t six[6] = {};
        for (size_t i = 0; i < args.size() && i < 6; ++i)
            six[i] = args[i];
        main.setCall(number, six);
        bool isError = false;
        SyscallReturn value = handler(&main.thread, &isError);
        return Answer{value, isError};
    }

    // Subject memory by subject address.
    void putString(SubjectAddress address, const std::string& text)
    {
        // The loop runs up to and including size(), which writes the ending zero. Zeros inside the
        // text are kept.
        for (size_t i = 0; i <= text.size(); ++i)
            pages.at(address + uint32_t(i))[0] = uint8_t(text.c_str()[i]);
    }
    uint32_t load32(SubjectAddress address)
    {
        uint32_t value = 0;
        // Starts with the highest byte, so 78 56 34 12 in memory gives 0x12345678 on a host of
        // either byte order.
        for (int i = 3; i >= 0; --i)
            value = (value << 8) | pages.at(address + uint32_t(i))[0];
        return value;
    }
    uint16_t load16(SubjectAddress address)
    {
        return uint16_t(pages.at(address)[0] | (pages.at(address + 1)[0] << 8));
    }
    uint64_t load64(SubjectAddress address)
    {
        return load32(address) | (uint64_t(load32(address + 4)) << 32);
    }
    std::string loadBytes(SubjectAddress address, uint32_t count)
    {
        std::string bytes;
        for (uint32_t i = 0; i < count; ++i)
            bytes += char(pages.at(address + i)[0]);
        return bytes;
    }

    // Null for a free slot. There is no range check: fd must lie between 0 and 255.
    FileDescriptorEntry* entry(int fd) { return table.entries[fd]; }

    static constexpr SubjectAddress kPath = SubjectPages::kBase;
    static constexpr SubjectAddress kSecondPath = SubjectPages::kBase + 0x1000;
    static constexpr SubjectAddress kBuffer = SubjectPages::kBase + 0x2000;

    TempWorld world;
    SubjectPages pages;
    SyscallThread main;
    FileDescriptorTable table;
};

#endif
