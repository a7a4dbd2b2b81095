// The scheduling calls against a recording host: processor masks between x86 32-bit words and
// host 64-bit words with the processor count injected, the records' checks, and the
// memory-consistency calls made before the own process changes its scheduling.
#include "HandlerFixture.h"
#include "ReviewRecordingEnvironment.h"

#include "fuse/syscalls-Slinux/SchedulingHost.h"
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"

#include <errno.h>
#include <string.h>

#include <string>
#include <vector>

std::vector<std::string> consistencyCalls;

namespace {

// The process's policy reports each review through its environment (reviews change nothing
// here); the permission flags show what was disallowed.
ReviewRecordingEnvironment recordingEnvironment(&consistencyCalls);

void recordConsistencyCalls()
{
    consistencyCalls.clear();
    MEMORY_CONSISTENCY_MODE = 2;  // a process whose mode may be reviewed
    memoryConsistencyPolicy.reset();
    memoryConsistencyPolicy.setEnvironment(&recordingEnvironment);
}

struct HostCall {
    uint64_t number, a1, a2;
    std::vector<uint64_t> mask;  // the host mask a set call was given
};
std::vector<HostCall> hostCalls;

// Answers get calls with a mask of processors 0 and 35 and priority 7.
uint64_t recordingHost(bool* isError, uint64_t number, uint64_t a1, uint64_t a2, uint64_t a3)
{
    HostCall call{number, a1, a2, {}};
    uint64_t* words = reinterpret_cast<uint64_t*>(a3);
    if (number == 222)
        call.mask.assign(words, words + a2 / 8);
    if (number == 223)
        words[0] = (1ull << 35) | 1;
    if (number == 155)
        *reinterpret_cast<int32_t*>(a2) = 7;
    hostCalls.push_back(call);
    *isError = false;
    return number == 223 ? 8 : 0;
}

class SchedulingCalls : public HandlerFixture {
protected:
    void SetUp() override
    {
        HandlerFixture::SetUp();
        hostCalls.clear();
        recordConsistencyCalls();
        savedMode_ = memoryConsistencyMode;
        schedulingCalls::setSchedulingHostFunction(recordingHost);
    }
    void TearDown() override
    {
        memoryConsistencyMode = savedMode_;
        schedulingCalls::setSchedulingHostFunction(nullptr);
        schedulingCalls::setConfiguredProcessorCount(0);
    }
    uint32_t savedMode_ = 0;
};

TEST_F(SchedulingCalls, GetAffinityWritesTheWordsTheProcessorsNeed)
{
    struct Case {
        uint32_t processors, length;
        int32_t result;
        bool failed;
        uint32_t wordsWritten;
    } cases[] = {
        {8, 4, 4, false, 1},
        {40, 4, EINVAL, true, 0},
        {40, 8, 8, false, 2},
    };
    for (const Case& c : cases) {
        schedulingCalls::setConfiguredProcessorCount(c.processors);
        fill(kBuffer, 16, 0xAA);
        EXPECT_EQ(call(&SyscallHandler::sched_getaffinity, 0, c.length, kBuffer), c.result)
            << c.processors << "/" << c.length;
        EXPECT_EQ(isError_, c.failed);
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t expected = k >= c.wordsWritten ? 0xAAAAAAAAu : k == 0 ? 1u : 8u;
            EXPECT_EQ(u32(kBuffer + 4 * k), expected) << c.processors << " word " << k;
        }
    }
}

// As the kernel: the length is judged first (no buffer at all: EINVAL, not EFAULT), then the
// words written, as many as the kernel's own mask holds (the host's answer, 8 bytes here);
// a length of gigabytes is bounded, never a host buffer of its size.
TEST_F(SchedulingCalls, AffinityLengthsAreJudgedFirstAndBounded)
{
    schedulingCalls::setConfiguredProcessorCount(8);
    EXPECT_EQ(call(&SyscallHandler::sched_getaffinity, 0, 0, 0), EINVAL);
    EXPECT_EQ(call(&SyscallHandler::sched_getaffinity, 0, 6, kBuffer), EINVAL);
    EXPECT_EQ(call(&SyscallHandler::sched_getaffinity, 0, 4, 0), EFAULT);
    fill(kBuffer, 16, 0xAA);
    EXPECT_EQ(call(&SyscallHandler::sched_getaffinity, 0, 0x40000000, kBuffer), 8);
    EXPECT_FALSE(isError_);
    EXPECT_EQ(u32(kBuffer + 4), 8u);
    EXPECT_EQ(u32(kBuffer + 8), 0xAAAAAAAAu);
    // The kernel's whole mask must fit, not only the words the processors need.
    const uint32_t edge = pages_.unmappedAddress();
    EXPECT_EQ(call(&SyscallHandler::sched_getaffinity, 0, 16, edge - 4), EFAULT);
    EXPECT_TRUE(isError_);
    fill(kBuffer, 1024, 0xFF);
    EXPECT_EQ(call(&SyscallHandler::sched_setaffinity, 0, 0x40000000, kBuffer), 0);
    EXPECT_FALSE(isError_);
}

TEST_F(SchedulingCalls, SetAffinityGivesTheHostWholeWords)
{
    putU32(kBuffer, 0x1);
    putU32(kBuffer + 4, 0x2);
    EXPECT_EQ(call(&SyscallHandler::sched_setaffinity, 0, 8, kBuffer), 0);
    ASSERT_EQ(hostCalls.size(), 1u);
    EXPECT_EQ(hostCalls[0].a2, 8u);
    EXPECT_EQ(hostCalls[0].mask, std::vector<uint64_t>{(1ull << 33) | 1});
    // A length below one word still gives the host a whole (empty) word.
    hostCalls.clear();
    EXPECT_EQ(call(&SyscallHandler::sched_setaffinity, 0, 2, kBuffer), 0);
    EXPECT_EQ(hostCalls[0].mask, std::vector<uint64_t>{0});
}

TEST_F(SchedulingCalls, OwnProcessLeavesThePinningModesFirst)
{
    memoryConsistencyMode = 2;
    putU32(kBuffer, 0x1);
    EXPECT_EQ(call(&SyscallHandler::sched_setaffinity, 0, 4, kBuffer), 0);
    EXPECT_FALSE(exclusiveModeAllowed());
    EXPECT_FALSE(affinityModeAllowed());
    EXPECT_EQ(consistencyCalls, std::vector<std::string>{"reviewMemoryConsistencyMode"});
    // pid 1 is the host's: straight to the host.
    consistencyCalls.clear();
    hostCalls.clear();
    EXPECT_EQ(call(&SyscallHandler::sched_setaffinity, 1, 4, kBuffer), 0);
    EXPECT_TRUE(consistencyCalls.empty());
    ASSERT_EQ(hostCalls.size(), 1u);
    EXPECT_EQ(hostCalls[0].a1, 1u);
    // Mode 0 has nothing to leave.
    memoryConsistencyMode = 0;
    EXPECT_EQ(call(&SyscallHandler::sched_setaffinity, 0, 4, kBuffer), 0);
    EXPECT_TRUE(consistencyCalls.empty());
}

TEST_F(SchedulingCalls, RecordsAreCheckedBeforeTheHostCall)
{
    const uint32_t edge = pages_.unmappedAddress();
    struct Case {
        const char* what;
        SyscallHandlerFunction handler;
        uint32_t a1, a2, a3;
        int error;
    } cases[] = {
        // As the kernel: no record or a negative pid is EINVAL, a record out of reach EFAULT.
        {"getparam unwritable", &SyscallHandler::sched_getparam, 0, edge - 2, 0, EFAULT},
        {"getparam without a record", &SyscallHandler::sched_getparam, 0, 0, 0, EINVAL},
        {"setparam unreadable", &SyscallHandler::sched_setparam, 0, edge, 0, EFAULT},
        {"setparam of pid -1", &SyscallHandler::sched_setparam, uint32_t(-1), kBuffer, 0, EINVAL},
        {"setscheduler without a record", &SyscallHandler::sched_setscheduler, 0, 1, 0, EINVAL},
        {"rr interval of pid -1", &SyscallHandler::sched_rr_get_interval, uint32_t(-1), 0, 0,
         EINVAL},
        {"setscheduler unreadable", &SyscallHandler::sched_setscheduler, 0, 1, edge - 2, EFAULT},
        {"other with a priority", &SyscallHandler::sched_setscheduler, 0, 0, kBuffer, EINVAL},
        {"interval unwritable", &SyscallHandler::sched_rr_get_interval, 0, edge - 4, 0, EFAULT},
        {"mask past the end", &SyscallHandler::sched_setaffinity, 0, 16, edge - 8, EFAULT},
    };
    putU32(kBuffer, 5);
    for (const Case& c : cases) {
        hostCalls.clear();
        EXPECT_EQ(call(c.handler, c.a1, c.a2, c.a3), c.error) << c.what;
        EXPECT_TRUE(isError_) << c.what;
        EXPECT_TRUE(hostCalls.empty()) << c.what;
    }
    fill(kBuffer, 4, 0xAA);
    EXPECT_EQ(call(&SyscallHandler::sched_getparam, 0, kBuffer), 0);
    EXPECT_EQ(u32(kBuffer), 7u);
}

}  // namespace
