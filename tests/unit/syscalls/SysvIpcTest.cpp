// The ipc call: dispatch of the call numbers, the record conversions of semctl, msgctl and
// shmctl (against the host, or a recording stand-in where the emulated host differs from a
// kernel), the semaphore count from the host's list of sets, refused arguments, and the waits
// that a pending signal stops before they are made.
#include "IpcFixture.h"

#include <errno.h>
#include <stdio.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

namespace {

constexpr uint32_t kIpc64 = 0x100;

class Ipc : public IpcFixture {};

// As the kernel: a call number it does not know, whatever version the upper half holds (the
// kernel reads the version only for msgrcv and shmat).
TEST_F(Ipc, UnknownCallNumbersAnswerEnosys)
{
    for (uint32_t call : {25u, 5u, 0x10019u}) {
        EXPECT_EQ(ipc(call, 0, 0, 0, 0), ENOSYS) << call;
        EXPECT_TRUE(isError_) << call;
    }
}

// The old record layouts are not converted: refused before the host is asked.
TEST_F(Ipc, StatAndSetWithoutTheNewLayoutAreRefused)
{
    useFakeHost(0, false);
    putU32(kBuffer, kSecond);
    const struct {
        uint32_t call;
        uint32_t command;
    } cases[] = {{3, IPC_STAT}, {14, IPC_STAT}, {14, IPC_SET}, {24, IPC_STAT}, {24, IPC_SET}};
    for (const auto& c : cases) {
        EXPECT_EQ(ipc(c.call, 7, c.call == 3 ? 0 : c.command, c.call == 3 ? c.command : 0,
                      kBuffer),
                  EINVAL)
            << c.call << " " << c.command;
        EXPECT_TRUE(isError_);
    }
}

// The kernel refuses more operations in one call than its limit (E2BIG), and a negative id.
TEST_F(Ipc, SemopBeyondTheOperationLimitIsTooBig)
{
    EXPECT_EQ(ipc(1, 7, 0x10000, 0, kBuffer), E2BIG);
    EXPECT_EQ(ipc(1, uint32_t(-1), 1, 0, kBuffer), EINVAL);
}

TEST_F(Ipc, SemctlSetWithoutTheNewLayoutIsConverted)
{
    useFakeHost(0, false);
    putU32(kBuffer, kSecond);
    putU32(kSecond, 0x1234);          // key
    putU16(kSecond + 4, 1001);        // uid
    putU16(kSecond + 6, 1002);        // gid
    putU16(kSecond + 12, 0640);       // mode
    putU16(kSecond + 14, 9);          // seq
    putU32(kSecond + 16, 0x80000000);  // otime: zero-extended
    putU16(kSecond + 40, 3);          // nsems
    // The host record is read before the fake returns: capture it there.
    static hostIpc::OldSemidDs seen;
    sysvIpc::setHostIpcFunction([](bool* isError, uint64_t, uint64_t, uint64_t, uint64_t,
                                   uint64_t ptr, uint64_t) -> uint64_t {
        const hostIpc::OldSemidDs* record;
        memcpy(&record, reinterpret_cast<void*>(ptr), sizeof record);
        seen = *record;
        *isError = false;
        return 0;
    });
    EXPECT_EQ(ipc(3, 7, 0, IPC_SET, kBuffer), 0);
    EXPECT_FALSE(isError_);
    EXPECT_EQ(seen.perm.key, 0x1234);
    EXPECT_EQ(seen.perm.uid, 1001u);
    EXPECT_EQ(seen.perm.gid, 1002u);
    EXPECT_EQ(seen.perm.mode, 0640u);
    EXPECT_EQ(seen.perm.seq, 9u);
    EXPECT_EQ(seen.otime, 0x80000000);
    EXPECT_EQ(seen.nsems, 3u);
}

TEST_F(Ipc, StatRecordsKeepTheirUnusedWords)
{
    const int queue = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
    ASSERT_GE(queue, 0);
    fill(kBuffer, 88, 0xAA);
    EXPECT_EQ(ipc(14, queue, IPC_STAT | kIpc64, 0, kBuffer), 0);
    EXPECT_EQ(u32(kBuffer + 20) & 0777, 0600u);  // mode
    EXPECT_EQ(u32(kBuffer + 64), 0u);             // qnum
    for (uint32_t unused : {28u, 32u, 40u, 48u, 56u, 80u, 84u})
        EXPECT_EQ(u32(kBuffer + unused), 0xAAAAAAAAu) << unused;
    msgctl(queue, IPC_RMID, nullptr);

    const int segment = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
    ASSERT_GE(segment, 0);
    fill(kBuffer, 84, 0xAA);
    EXPECT_EQ(ipc(24, segment, IPC_STAT | kIpc64, 0, kBuffer), 0);
    EXPECT_EQ(u32(kBuffer + 36), 4096u);  // segsz
    EXPECT_EQ(u32(kBuffer + 64), uint32_t(getpid()));  // cpid
    for (uint32_t unused : {44u, 52u, 60u, 76u, 80u})
        EXPECT_EQ(u32(kBuffer + unused), 0xAAAAAAAAu) << unused;
    shmctl(segment, IPC_RMID, nullptr);
}

TEST_F(Ipc, ShmInfoStoresNineWordsOrFive)
{
    struct Case {
        uint32_t cmd;
        uint32_t words;
    };
    for (const Case& c : {Case{IPC_INFO | kIpc64, 9}, Case{IPC_INFO, 5}}) {
        // The host fills its record with 0x01 bytes: 64-bit fields read 0x0101010101010101.
        useFakeHost(4, false, 72, 0x01);
        fill(kBuffer, 48, 0xAA);
        EXPECT_EQ(ipc(24, 0, c.cmd, 0, kBuffer), 4);
        for (uint32_t i = 0; i < 12; ++i)
            EXPECT_EQ(u32(kBuffer + 4 * i), i < c.words ? 0x01010101u : 0xAAAAAAAAu)
                << c.cmd << " word " << i;
        ASSERT_EQ(calls().size(), 1u);
        EXPECT_EQ(calls()[0].second, c.cmd);  // the command reaches the host unchanged
    }
}

TEST_F(Ipc, SemaphoreCountComesFromTheListWhenTheSetCannotBeRead)
{
    char path[] = "/tmp/semlistXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const char list[] = "       key      semid perms      nsems   uid   gid  cuid  cgid\n"
                        "         0         12   600          2     0     0     0     0\n"
                        "  12345678         77   666          5     0     0     0     0\n";
    ASSERT_EQ(write(fd, list, sizeof list - 1), ssize_t(sizeof list - 1));
    close(fd);
    sysvIpc::setSemaphoreListPath(path);
    useFakeHost(EACCES, true);
    bool failed = false;
    EXPECT_EQ(PSyscalls::getSemaphoreCount(77, &failed), 5);
    EXPECT_FALSE(failed);
    EXPECT_EQ(PSyscalls::getSemaphoreCount(12, &failed), 2);
    EXPECT_EQ(PSyscalls::getSemaphoreCount(13, &failed), EACCES);  // not listed
    EXPECT_TRUE(failed);
    failed = false;
    useFakeHost(EINVAL, true);
    EXPECT_EQ(PSyscalls::getSemaphoreCount(77, &failed), EINVAL);  // only EACCES looks there
    sysvIpc::setSemaphoreListPath("/proc/sysvipc/sem");
    unlink(path);
}

// Records and arrays that run into the unmapped page, negative sizes and counts, and removed
// identifiers: the errno, and nothing written.
TEST_F(Ipc, BadArgumentsAreRefused)
{
    const uint32_t edge = pages_.unmappedAddress();
    const int queue = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
    const int set = semget(IPC_PRIVATE, 2, IPC_CREAT | 0600);
    ASSERT_GE(queue, 0);
    ASSERT_GE(set, 0);
    putU32(kBuffer, kSecond);  // a kludge naming the buffer at kSecond
    putU32(kBuffer + 4, 0);
    putU32(kBuffer + 16, edge - 8);  // a kludge whose buffer runs off the end
    putU32(kBuffer + 20, 0);
    putU32(edge - 12, 1);  // the type of a message whose text runs off the end
    struct Case {
        const char* what;
        uint32_t call, first, second, third, ptr, fifth;
        int error;
    } cases[] = {
        {"msgsnd text past the end", 11, uint32_t(queue), 16, 0, edge - 12, 0, EFAULT},
        {"msgsnd negative size", 11, uint32_t(queue), uint32_t(-1), 0, kBuffer, 0, EINVAL},
        // The queue is asked before the buffer is looked at: empty, it has no message.
        {"msgrcv buffer past the end", 12, uint32_t(queue), 16, IPC_NOWAIT, kBuffer + 16, 0,
         ENOMSG},
        {"msgrcv kludge past the end", 12, uint32_t(queue), 4, IPC_NOWAIT, edge - 6, 0, EFAULT},
        {"msgrcv negative size", 12, uint32_t(queue), uint32_t(-5), 0, kBuffer, 0, EINVAL},
        {"msgctl record past the end", 14, uint32_t(queue), IPC_STAT | kIpc64, 0, edge - 80, 0,
         EFAULT},
        {"msgctl unknown", 14, uint32_t(queue), 7, 0, kBuffer, 0, EINVAL},
        {"semop array past the end", 1, uint32_t(set), 3, 0, edge - 12, 0, EFAULT},
        // The count is unsigned: a negative one is beyond the limit.
        {"semop negative count", 1, uint32_t(set), uint32_t(-1), 0, kBuffer, 0, E2BIG},
        {"semop no operation", 1, uint32_t(set), 0, 0, kBuffer, 0, EINVAL},
        {"semtimedop timeout past the end", 4, uint32_t(set), 1, 0, kBuffer, edge - 4, EFAULT},
        {"semctl unknown", 3, uint32_t(set), 0, 5, kBuffer, 0, EINVAL},
        {"semctl negative", 3, uint32_t(set), 0, uint32_t(-1), kBuffer, 0, EINVAL},
        {"shmctl record past the end", 24, 0, IPC_STAT | kIpc64, 0, edge - 40, 0, EFAULT},
        {"shmctl unknown", 24, 0, 20, 0, kBuffer, 0, EINVAL},
        {"msgctl removed queue", 14, 0x7FFFFFF0, IPC_STAT | kIpc64, 0, kSecond, 0, EINVAL},
    };
    for (const Case& c : cases) {
        fill(kSecond, 64, 0xAA);
        EXPECT_EQ(ipc(c.call, c.first, c.second, c.third, c.ptr, c.fifth), c.error) << c.what;
        EXPECT_TRUE(isError_) << c.what;
        EXPECT_EQ(u32(kSecond), 0xAAAAAAAAu) << c.what;
    }
    // GETALL into an array that runs off the end: the count comes from the set.
    putU32(kBuffer + 8, edge - 2);
    EXPECT_EQ(ipc(3, uint32_t(set), 0, GETALL, kBuffer + 8), EFAULT);
    msgctl(queue, IPC_RMID, nullptr);
    semctl(set, 0, IPC_RMID);
}

TEST_F(Ipc, MessagesKeepTheirTypeAndExactlyTheirBytes)
{
    const int queue = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
    ASSERT_GE(queue, 0);
    putU32(kBuffer, 5);
    memcpy(pages_.at(kBuffer + 4), "abc", 3);
    EXPECT_EQ(ipc(11, queue, 3, 0, kBuffer), 0);
    putU32(kBuffer, kSecond);
    putU32(kBuffer + 4, 0);
    fill(kSecond, 16, 0xAA);
    EXPECT_EQ(ipc(12, queue, 8, IPC_NOWAIT, kBuffer), 3);
    EXPECT_EQ(u32(kSecond), 5u);
    EXPECT_EQ(memcmp(pages_.at(kSecond + 4), "abc", 3), 0);
    EXPECT_EQ(*pages_.at(kSecond + 7), 0xAA);  // only the bytes received
    msgctl(queue, IPC_RMID, nullptr);
}

// A signal already pending stops the waits before the host sees them.
TEST_F(Ipc, APendingSignalStopsTheWaitsBeforeTheHostCall)
{
    const int queue = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
    const int set = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
    ASSERT_GE(queue, 0);
    ASSERT_GE(set, 0);
    putU32(kBuffer, 1);
    putU16(kSecond, 0);  // sembuf {0, +1, 0}
    putU16(kSecond + 2, 1);
    putU16(kSecond + 4, 0);
    putU32(kSecond + 8, 1);  // timespec {1, 0}
    putU32(kSecond + 12, 0);
    struct Case {
        const char* what;
        uint32_t call, first, second, third, ptr, fifth;
    } cases[] = {
        {"msgsnd", 11, uint32_t(queue), 1, 0, kBuffer, 0},
        {"semop", 1, uint32_t(set), 1, 0, kSecond, 0},
        {"semtimedop", 4, uint32_t(set), 1, 0, kSecond, kSecond + 8},
    };
    for (const Case& c : cases) {
        t_.thread.signalPending = 1;
        EXPECT_EQ(ipc(c.call, c.first, c.second, c.third, c.ptr, c.fifth), EINTR) << c.what;
        EXPECT_EQ(t_.thread.restartSyscall, 0) << c.what;
        t_.thread.signalPending = 0;
    }
    struct msqid_ds status;
    ASSERT_EQ(msgctl(queue, IPC_STAT, &status), 0);
    EXPECT_EQ(status.msg_qnum, 0u);  // nothing was sent
    EXPECT_EQ(semctl(set, 0, GETVAL), 0);  // nothing was added
    msgctl(queue, IPC_RMID, nullptr);
    semctl(set, 0, IPC_RMID);
}

}  // namespace
