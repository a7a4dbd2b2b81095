// The entry a FUTEX_FD descriptor gets, and the descriptor the table has no slot for.
#include "fuse/syscalls-Slinux/FutexDescriptorRecord.h"

#include "fuse/Slinux/FileDescriptorEntry.h"
#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Checks what recordFutexDescriptor does with a descriptor, using eventfd descriptors as the
// input. The fixture gives a thread context its own descriptor table, which starts with no slots;
// giveCapacity adds slots that are all null, so a test decides whether its descriptor falls inside
// or outside the table. TearDown frees the slot array but not the entries in it, so a test that
// gets an entry releases it itself.
class FutexDescriptorRecord : public ::testing::Test {
protected:
    void SetUp() override
    {
        thread_.tid = uint32_t(syscall(SYS_gettid));
        table_.capacity = 0;
        thread_.descriptorTable = &table_;
    }
    void TearDown() override
    {
        // table_ is declared after thread_ and so destroyed first; the context must not keep a
        // pointer to it.
        thread_.descriptorTable = nullptr;
        table_.capacity = 0;
        free(table_.entries);
        table_.entries = nullptr;
    }

    void giveCapacity(uint32_t capacity)
    {
        table_.capacity = capacity;
        table_.entries =
            static_cast<FileDescriptorEntry**>(calloc(capacity, sizeof(FileDescriptorEntry*)));
    }

    ThreadContext thread_{false};
    FileDescriptorTable table_;
};

TEST_F(FutexDescriptorRecord, ADescriptorInsideTheTableGetsAnEntryNamedAfterItsInode)
{
    const int fd = eventfd(0, 0);
    ASSERT_GE(fd, 0);
    // The capacity is a count: for descriptor 5, six slots make 5 the last valid index.
    giveCapacity(uint32_t(fd) + 1);
    char link[64], expected[256] = {};
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink writes no terminator; the zeroed buffer and the byte held back supply it.
    ASSERT_GT(readlink(link, expected, sizeof expected - 1), 0);

    EXPECT_EQ(recordFutexDescriptor(&thread_, fd), 0);
    FileDescriptorEntry* entry = table_.entries[fd];
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->type, 6);
    EXPECT_EQ(entry->referenceCount, 1u);
    ASSERT_NE(entry->hostPath, nullptr);
    EXPECT_NE(strstr(entry->hostPath, expected), nullptr) << entry->hostPath;
    EXPECT_EQ(fcntl(fd, F_GETFD), 0) << "the descriptor stays open";
    free(entry->hostPath);
    delete entry;
    close(fd);
}

TEST_F(FutexDescriptorRecord, ADescriptorBeyondTheTableIsClosedAndRefused)
{
    const int fd = eventfd(0, 0);
    ASSERT_GE(fd, 0);
    for (uint32_t capacity : {0u, uint32_t(fd)}) {
        const int copy = dup(fd);
        ASSERT_GE(copy, fd);
        // Run by hand between rounds, this pair frees the previous slots and starts again from an
        // empty table.
        TearDown();
        SetUp();
        if (capacity != 0)
            giveCapacity(capacity);
        EXPECT_EQ(recordFutexDescriptor(&thread_, copy), EMFILE) << capacity;
        errno = 0;
        EXPECT_EQ(fcntl(copy, F_GETFD), -1) << "closed, not left open";
        EXPECT_EQ(errno, EBADF);
    }
    close(fd);
}

} // namespace
