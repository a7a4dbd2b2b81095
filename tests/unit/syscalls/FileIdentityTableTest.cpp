// The descriptor identity table: growth, lazy filling from fstat, copies and resets, and the
// code manager's view of it once the system-call layer is installed.
#include "fuse/Slinux/FileIdentityTable.h"

#include "fuse/syscalls-Slinux/SyscallLayer.h"
#include "translationDataManager/common/LibraryDescriptor.h"
#include "translationDataManager/common/ManagerNeighbours.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isEmpty(const FileIdentity& identity)
{
    static const FileIdentity zero = {};
    return memcmp(&identity, &zero, sizeof zero) == 0;
}

// A temporary file, unlinked at once; its descriptor and inode.
struct TempFile {
    TempFile()
    {
        char path[] = "/tmp/heliart-identityXXXXXX";
        fd = mkstemp(path);
        EXPECT_GE(fd, 0);
        unlink(path);
        struct stat status;
        fstat(fd, &status);
        inode = status.st_ino;
        device = status.st_dev;
    }
    ~TempFile() { close(fd); }
    int fd;
    uint64_t inode;
    uint64_t device;
};

TEST(FileIdentityTable, DescriptorsBeyondTheCapacityHaveNoRecordUntilWritten)
{
    FileIdentityTable table;
    FileIdentity identity;
    memset(&identity, 0xff, sizeof identity);
    FileIdentityTable::lookup(&identity, &table, 40);
    EXPECT_TRUE(isEmpty(identity));
    FileIdentityTable::lookup(&identity, &table, -1);
    EXPECT_TRUE(isEmpty(identity));
    FileIdentityTable::clearEntry(&table, 40);
    EXPECT_EQ(table.capacity, 32);
    FileIdentityTable::resetEntry(&table, 40, 0);
    EXPECT_EQ(table.capacity, 64);
    FileIdentityTable::resetEntry(&table, -3, 0);
    EXPECT_EQ(table.capacity, 64);

    FileIdentityTable other;
    FileIdentityTable::resetEntry(&other, 200, 0);
    EXPECT_EQ(other.capacity, 256);
    FileIdentityTable::copyEntry(&other, 3, 256);
    EXPECT_EQ(other.capacity, 512);
}

TEST(FileIdentityTable, ARecordIsFilledOnceAndRefilledOnlyAfterAReset)
{
    TempFile first, second;
    FileIdentityTable table;
    FileIdentity identity;
    FileIdentityTable::lookup(&identity, &table, first.fd);
    EXPECT_EQ(identity.inode, first.inode);
    EXPECT_EQ(identity.device, first.device);

    // The descriptor now refers to another file: the cached record still answers...
    ASSERT_EQ(dup2(second.fd, first.fd), first.fd);
    FileIdentityTable::lookup(&identity, &table, first.fd);
    EXPECT_EQ(identity.inode, first.inode);
    // ... until it is reset, when the next lookup reads the new file.
    FileIdentityTable::resetEntry(&table, first.fd, 0);
    FileIdentityTable::lookup(&identity, &table, first.fd);
    EXPECT_EQ(identity.inode, second.inode);
}

TEST(FileIdentityTable, AFileRewrittenWithinTheSameSecondGetsAnotherIdentity)
{
    // cp over an existing file keeps its inode and size; only the times below the second (and
    // the change time) tell the new bytes from the old.
    TempFile file;
    struct timespec times[2] = {{1000000, 100}, {1000000, 100}};
    ASSERT_EQ(futimens(file.fd, times), 0);
    FileIdentityTable table;
    FileIdentity before, after;
    FileIdentityTable::lookup(&before, &table, file.fd);
    times[1].tv_nsec = 900;
    ASSERT_EQ(futimens(file.fd, times), 0);
    FileIdentityTable::resetEntry(&table, file.fd, 0);
    FileIdentityTable::lookup(&after, &table, file.fd);
    EXPECT_EQ(before.modificationTime, after.modificationTime);
    EXPECT_NE(before.secondTimeWord, after.secondTimeWord);
}

TEST(FileIdentityTable, CopiesAndClears)
{
    TempFile file;
    FileIdentityTable table;
    FileIdentity identity, copy;
    FileIdentityTable::lookup(&identity, &table, file.fd);
    FileIdentityTable::copyEntry(&table, file.fd, file.fd);
    FileIdentityTable::lookup(&copy, &table, file.fd);
    EXPECT_EQ(memcmp(&identity, &copy, sizeof copy), 0) << "a copy onto itself changes nothing";

    FileIdentityTable::copyEntry(&table, file.fd, 20);
    EXPECT_EQ(table.records[20].inode, file.inode);
    FileIdentityTable::copyEntry(&table, 100, 20);
    EXPECT_TRUE(isEmpty(table.records[20])) << "from beyond the capacity: an empty record";
    EXPECT_EQ(table.capacity, 32);

    // A closed descriptor whose record was cleared is not found again.
    int fd = dup(file.fd);
    ASSERT_GE(fd, 0);
    FileIdentityTable::lookup(&identity, &table, fd);
    EXPECT_NE(identity.device, 0u);
    close(fd);
    FileIdentityTable::clearEntry(&table, fd);
    FileIdentityTable::lookup(&identity, &table, fd);
    EXPECT_EQ(identity.device, 0u);
}

TEST(FileIdentityTable, TheCodeManagerReadsTheProcessTable)
{
    installSyscallLayer();
    TempFile file;
    FileIdentityTable::resetEntry(&identityTable, file.fd, 0);
    LibraryDescriptor descriptor;
    memset(&descriptor, 0xaa, sizeof descriptor);
    neighbours::lookupFileIdentity(file.fd, &descriptor);
    EXPECT_EQ(descriptor.inode, file.inode);
    EXPECT_EQ(descriptor.device, file.device);
    struct stat status;
    ASSERT_EQ(fstat(file.fd, &status), 0);
    EXPECT_EQ(descriptor.modificationTime[1], LibraryDescriptor::changeStamp(status));
    EXPECT_EQ(identityTable.records[file.fd].inode, file.inode) << "filled through the table";
    FileIdentityTable::clearEntry(&identityTable, file.fd);
}

} // namespace
