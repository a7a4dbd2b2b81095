// The identity calls: 16-bit clamping and widening against the host's own answers, partial
// stores of the triple getters, group lists and capability records of every version.
#include "HandlerFixture.h"

#include "fuse/Slinux/SubjectConventions.h"
#include "translationDataManager/common/SubjectCodeManager.h"
#include "utility/SpinLock.h"

#include <errno.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

namespace {

class Identity : public HandlerFixture {
protected:
    bool isRoot() const { return geteuid() == 0; }
};

struct ClampCase {
    SyscallHandlerFunction handler;
    uint32_t expected;
};

// In a child: every identity 70000, then each getter's answer.
TEST_F(Identity, WideIdentitiesAreClampedOnlyInTheLegacyCalls)
{
    if (!isRoot())
        GTEST_SKIP() << "needs root to take identity 70000";
    const ClampCase cases[] = {
        {&SyscallHandler::getuid, 65534},     {&SyscallHandler::geteuid, 65534},
        {&SyscallHandler::getgid, 65534},     {&SyscallHandler::getegid, 65534},
        {&SyscallHandler::getuid32, 70000},   {&SyscallHandler::geteuid32, 70000},
        {&SyscallHandler::getgid32, 70000},   {&SyscallHandler::getegid32, 70000},
    };
    EXPECT_EXIT(
        {
            if (syscall(SYS_setresgid, 70000, 70000, 70000) != 0 ||
                syscall(SYS_setresuid, 70000, 70000, 70000) != 0)
                exit(2);
            int row = 3;
            for (const ClampCase& c : cases) {
                if (uint32_t(call(c.handler)) != c.expected || isError_)
                    exit(row);
                ++row;
            }
            exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// In a child: the real and effective user ids after a handler's setreuid, as an exit code.
int exitCodeForIds(uint32_t realWanted, uint32_t effectiveWanted)
{
    uid_t r = 0;
    uid_t e = 0;
    uid_t s = 0;
    getresuid(&r, &e, &s);
    return r == realWanted && e == effectiveWanted ? 0 : 3;
}

TEST_F(Identity, TheLegacyKeepMarkBecomesMinusOne)
{
    if (!isRoot())
        GTEST_SKIP() << "needs root to change identities";
    EXPECT_EXIT(
        {
            if (call(&SyscallHandler::setreuid, 0xFFFF, 1000) != 0 || isError_)
                exit(2);
            exit(exitCodeForIds(0, 1000));
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            // The 32-bit call takes 0xFFFF as an identity of its own.
            if (call(&SyscallHandler::setreuid32, 0xFFFF, 1000) != 0 || isError_)
                exit(2);
            exit(exitCodeForIds(0xFFFF, 1000));
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Identity, TripleGetterStoresWhatItCanAndReportsTheRest)
{
    uid_t r, e, s;
    ASSERT_EQ(getresuid(&r, &e, &s), 0);
    fill(kBuffer, 16, 0xAA);
    EXPECT_EQ(call(&SyscallHandler::getresuid, kBuffer, 0, kBuffer + 8), EFAULT);
    EXPECT_TRUE(isError_);
    EXPECT_EQ(u16(kBuffer), r < 0x10000 ? r : 65534);
    EXPECT_EQ(*pages_.at(kBuffer + 2), 0xAA);  // a u16, nothing more
    EXPECT_EQ(u16(kBuffer + 8), s < 0x10000 ? s : 65534);

    EXPECT_EQ(call(&SyscallHandler::getresuid32, kBuffer, kBuffer + 4, kBuffer + 8), 0);
    EXPECT_EQ(u32(kBuffer), r);
    EXPECT_EQ(u32(kBuffer + 4), e);
    EXPECT_EQ(u32(kBuffer + 8), s);

    gid_t gr, ge, gs;
    ASSERT_EQ(getresgid(&gr, &ge, &gs), 0);
    EXPECT_EQ(call(&SyscallHandler::getresgid32, kBuffer, kBuffer + 4, kBuffer + 8), 0);
    EXPECT_EQ(u32(kBuffer + 4), ge);
    EXPECT_EQ(call(&SyscallHandler::getresgid, pages_.unmappedAddress() - 1, kBuffer, kBuffer),
              EFAULT);
}

TEST_F(Identity, GroupListsMatchTheHosts)
{
    const int count = getgroups(0, nullptr);
    ASSERT_GE(count, 0);
    std::vector<gid_t> host(size_t(count) + 1);
    ASSERT_EQ(getgroups(count, host.data()), count);

    EXPECT_EQ(call(&SyscallHandler::getgroups32, 0, kBuffer), count);
    // A null list goes to the host as it is, for the host's own answer.
    const long nullList = syscall(SYS_getgroups, 5, nullptr);
    EXPECT_EQ(call(&SyscallHandler::getgroups, 5, 0), nullList < 0 ? errno : nullList);
    EXPECT_EQ(call(&SyscallHandler::getgroups32, 64, kBuffer), count);
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(u32(kBuffer + 4 * i), host[i]);
    EXPECT_EQ(call(&SyscallHandler::getgroups, 64, kBuffer), count);
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(u16(kBuffer + 2 * i), host[i] < 0x10000 ? host[i] : 65534);

    EXPECT_EQ(call(&SyscallHandler::getgroups, uint32_t(-1), kBuffer), EINVAL);
    EXPECT_EQ(call(&SyscallHandler::getgroups32, 64, pages_.unmappedAddress() - 8), EFAULT);
    // A size the host could never fill is asked as its largest list.
    EXPECT_EQ(call(&SyscallHandler::getgroups32, 0x7FFFFFFF, kBuffer), EFAULT);
}

TEST_F(Identity, GroupListsAboveTheHostLimitAreRefused)
{
    EXPECT_EQ(call(&SyscallHandler::setgroups32, 65537, kBuffer), EINVAL);
    EXPECT_EQ(call(&SyscallHandler::setgroups, 65537, kBuffer), EINVAL);
    const int host = syscall(SYS_setgroups, -1, nullptr) == 0 ? 0 : errno;
    EXPECT_EQ(call(&SyscallHandler::setgroups32, uint32_t(-1), kBuffer), host);
}

bool groupsAreFiveAndSeventy()
{
    gid_t list[4];
    return getgroups(4, list) == 2 && list[0] == 5 && list[1] == 70;
}

TEST_F(Identity, SetgroupsReadsU16Lists)
{
    if (!isRoot())
        GTEST_SKIP() << "needs root to set groups";
    EXPECT_EXIT(
        {
            putU16(kBuffer, 5);
            putU16(kBuffer + 2, 70);
            if (call(&SyscallHandler::setgroups, 2, kBuffer) != 0 || isError_)
                exit(2);
            exit(groupsAreFiveAndSeventy() ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

struct CapabilityCase {
    uint32_t version;
    uint32_t records;
};

TEST_F(Identity, CapgetMovesAsManyRecordsAsTheVersionHas)
{
    const CapabilityCase cases[] = {
        {_LINUX_CAPABILITY_VERSION_1, 1},
        {_LINUX_CAPABILITY_VERSION_2, 2},
        {_LINUX_CAPABILITY_VERSION_3, 2},
    };
    for (const CapabilityCase& c : cases) {
        struct __user_cap_header_struct header = {c.version, 0};
        struct __user_cap_data_struct host[2] = {};
        ASSERT_EQ(syscall(SYS_capget, &header, host), 0);
        fill(kSecond, 40, 0xAA);
        putU32(kBuffer, c.version);
        putU32(kBuffer + 4, 0);
        EXPECT_EQ(call(&SyscallHandler::capget, kBuffer, kSecond), 0) << std::hex << c.version;
        for (uint32_t i = 0; i < c.records; ++i) {
            EXPECT_EQ(u32(kSecond + 12 * i), host[i].effective);
            EXPECT_EQ(u32(kSecond + 12 * i + 4), host[i].permitted);
            EXPECT_EQ(u32(kSecond + 12 * i + 8), host[i].inheritable);
        }
        EXPECT_EQ(u32(kSecond + 12 * c.records), 0xAAAAAAAAu);  // nothing past the records
    }
    // The second record of version 3 must be there too.
    putU32(kBuffer, _LINUX_CAPABILITY_VERSION_3);
    EXPECT_EQ(call(&SyscallHandler::capget, kBuffer, pages_.unmappedAddress() - 12), EFAULT);
}

TEST_F(Identity, CapgetAndCapsetRefuseWhatTheyCannotRead)
{
    putU32(kBuffer, _LINUX_CAPABILITY_VERSION_3);
    putU32(kBuffer + 4, 0);
    EXPECT_EQ(call(&SyscallHandler::capget, kBuffer, 0), 0);  // the header alone
    EXPECT_EQ(call(&SyscallHandler::capget, pages_.unmappedAddress() - 4, kSecond), EFAULT);
    EXPECT_EQ(call(&SyscallHandler::capset, kBuffer, 0), EFAULT);
    EXPECT_EQ(call(&SyscallHandler::capset, pages_.unmappedAddress(), kSecond), EFAULT);
    // An unknown version: the host's answer, the subject header left as it was.
    putU32(kBuffer, 0x12345678);
    EXPECT_EQ(call(&SyscallHandler::capget, kBuffer, kSecond), EINVAL);
    EXPECT_EQ(u32(kBuffer), 0x12345678u);
}

// Root giving itself up (in a child, which may change its identity): the partitions are thrown
// away and the thread returns to the run loop; keeping root changes nothing.
TEST_F(Identity, RootGivingItselfUpThrowsAwayTranslatedCode)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    EXPECT_EXIT(
        {
            SubjectPages::callerContext();  // the pools lock on behalf of the calling thread
            SubjectCodeManager manager;
            subjectCodeManager = &manager;
            SpinLock::lock(manager.lockWord(), &t_.thread);
            manager.invalidateRange(0x10000, 0x1FFFF, false, true, nullptr, nullptr);
            manager.acquirePartition(0x10000);
            SpinLock::unlock(manager.lockWord(), &t_.thread);
            resumeAfterSyscall = 0;
            int failures = 0;
            failures += call(&SyscallHandler::setuid32, 0) != 0;
            failures += manager.activeCount() != 1 || resumeAfterSyscall != 0;
            failures += call(&SyscallHandler::setuid32, 65534) != 0 || isError_;
            failures += manager.activeCount() != 0 || resumeAfterSyscall != 1;
            failures += getuid() != 65534 || t_.thread.cachedPartition != nullptr;
            subjectCodeManager = nullptr;
            exit(failures);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
