// The reviews of the memory-consistency mode, on an injected clock, thread counts and answers
// to switch requests.
#include "subjectMachineStateManager/common/MemoryConsistency.h"
#include "subjectMachineStateManager/common/MemoryConsistencyPolicy.h"
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Runs the memory-consistency policy against a scripted environment, so a test sets clock, thread
// counts, current mode and refusals as plain fields and then reads which switches were asked for.
// The policy tests call the fixture's own policy object, while the notice tests put the same
// environment into the process-wide policy and go through the free functions that post and serve
// requests. Those functions also depend on the global memoryConsistencyMode, which the scripted
// switch does not write, so such tests set both modes by hand. Global switches are shared by all
// the tests and are put back when each fixture ends.
class ScriptedEnvironment : public ConsistencyEnvironment {
public:
    time_t now() override { return clock; }
    uint32_t threadCount() override { return threads; }
    uint32_t blockedThreadCount() override { return blocked; }
    uint32_t currentMode() override { return mode; }
    int switchMode(ThreadContext*, int wanted) override {
        // Recorded before the refusal check, so a refused mode still shows in the list; a refusal
        // returns 0 and leaves the mode as it was.
        asked.push_back(wanted);
        if (refused.count(wanted) != 0) {
            return 0;
        }
        mode = uint32_t(wanted);
        return 1;
    }

    time_t clock = 1000;
    // The defaults give one active thread, 2 - 1, which averages 1/5 = 0 in a first sample and so
    // stays below the thread limit.
    uint32_t threads = 2;
    uint32_t blocked = 1;
    uint32_t mode = 0;
    std::set<int> refused;
    std::vector<int> asked;
};

// Copies the globals when constructed and writes them back when destroyed, so a test that stops
// early restores them too. MEMORY_CONSISTENCY_MODE is not among them; the notice fixture saves
// that itself.
struct SwitchValues {
    bool dynamic = DYNAMIC_MEMORY_CONSISTENCY;
    int32_t threadsAllowed = THREADS_ALLOWED_IN_AFFINITY_MODE;
    int32_t faultsBetweenChecks = NUMBER_OF_TARGET_CODE_FAULTS_BETWEEN_CHECKS;
    uint32_t modeWord = memoryConsistencyMode;
    ~SwitchValues() {
        DYNAMIC_MEMORY_CONSISTENCY = dynamic;
        THREADS_ALLOWED_IN_AFFINITY_MODE = threadsAllowed;
        NUMBER_OF_TARGET_CODE_FAULTS_BETWEEN_CHECKS = faultsBetweenChecks;
        memoryConsistencyMode = modeWord;
    }
};

struct ReviewCase {
    const char* name;
    uint32_t mode;
    bool dynamic;
    std::vector<uint32_t> disallowed;
    uint32_t threads;
    uint32_t blocked;
    // Generated-code faults counted before the review, and seconds the clock moves on first.
    uint32_t faultsBefore;
    time_t secondsBefore;
    std::set<int> refused;
    std::vector<int> expectedAsked;
    uint32_t expectedMode;
};

// Start-up with ALLOW_EXCLUSIVE_MODE on disallows mode 2; with it off, mode 1.
const std::vector<uint32_t> kExclusive = {2};
const std::vector<uint32_t> kAffinity = {1};

// The limits are met exactly on each side. 16 threads less 1 blocked is 15 active, and 15/5 = 3 is
// not above 3; 21 less 1 is 20, and 20/5 = 4 is. The review itself counts one fault, so 999 before
// it make 1000 and 998 make only 999.
const ReviewCase kCases[] = {
    {"first thread, the daemon has a CPU", 0, true, kExclusive, 2, 1, 0, 0, {}, {1}, 1},
    {"first thread, no CPU: mode 1 fails, 2 is never tried", 0, true, kExclusive, 2, 1, 0, 0, {1},
     {1, 3}, 3},
    {"first thread, exclusive mode off", 0, true, kAffinity, 2, 1, 0, 0, {}, {2}, 2},
    {"mode 1 with 3 active threads on average stays", 1, true, kExclusive, 16, 1, 0, 0, {}, {}, 1},
    {"mode 1 with more than 3 active threads on average goes to 3", 1, true, kExclusive, 21, 1, 0,
     0, {}, {3}, 3},
    {"mode 3, 1000 faults within 10 s", 3, true, kExclusive, 2, 1, 999, 9, {}, {4}, 4},
    {"mode 3, 1000 faults over 10 s", 3, true, kExclusive, 2, 1, 999, 10, {}, {}, 3},
    {"mode 3, 999 faults", 3, true, kExclusive, 2, 1, 998, 0, {}, {}, 3},
    {"mode 3 refused goes on to 4", 0, true, kExclusive, 2, 1, 0, 0, {1, 3}, {1, 3, 4}, 4},
    {"mode 3 not allowed", 1, true, {2, 3}, 21, 1, 0, 0, {}, {4}, 4},
    {"mode 4 is final", 4, true, kExclusive, 200, 0, 5000, 0, {}, {}, 4},
    {"dynamic consistency off", 0, false, kExclusive, 50, 0, 0, 0, {}, {}, 0},
    {"dynamic consistency off in mode 3", 3, false, kExclusive, 2, 1, 999, 0, {}, {}, 3},
};

class MemoryConsistencyPolicyTest : public ::testing::Test {
protected:
    SwitchValues saved;
    ScriptedEnvironment environment;
    // Holds the address of the environment, which must therefore be declared before it and outlive
    // its use.
    MemoryConsistencyPolicy policy{&environment};
};

TEST_F(MemoryConsistencyPolicyTest, ReviewsMoveTheModeUpwardsOnlyWhenItNoLongerFits) {
    THREADS_ALLOWED_IN_AFFINITY_MODE = 3;
    NUMBER_OF_TARGET_CODE_FAULTS_BETWEEN_CHECKS = 1000;
    for (const ReviewCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // Assignment restores the default fields but keeps the object's address, so the policy's
        // pointer stays good.
        environment = ScriptedEnvironment();
        // Drops the modes disallowed by the case before: one case disallows mode 1 and a later one
        // expects it to be asked for.
        policy.reset();
        for (uint32_t mode : c.disallowed) {
            policy.disallow(mode);
        }
        // On while the earlier faults are counted, whatever the case says; the case's own value is
        // set just before the review, so it governs the review alone.
        DYNAMIC_MEMORY_CONSISTENCY = true;
        environment.mode = c.mode;
        for (uint32_t i = 0; i < c.faultsBefore; ++i) {
            policy.faultRateExceedsLimit();
        }
        // Moved only after the faults, so the review sees the window's age: 9 s still counts as
        // within the limit, 10 s does not.
        environment.clock += c.secondsBefore;
        environment.threads = c.threads;
        environment.blocked = c.blocked;
        environment.refused = c.refused;
        DYNAMIC_MEMORY_CONSISTENCY = c.dynamic;
        policy.review(nullptr);
        EXPECT_EQ(environment.asked, c.expectedAsked);
        EXPECT_EQ(environment.mode, c.expectedMode);
    }
}

// The divisor is 5 from the first sample on, with empty slots counting as zero, and the division
// drops the remainder. The sixth sample overwrites the first 8, which brings the sum from 24 to
// 16.
TEST_F(MemoryConsistencyPolicyTest, ActiveThreadsAreAveragedOverTheLastFiveSamples) {
    THREADS_ALLOWED_IN_AFFINITY_MODE = 3;
    environment.blocked = 1;
    environment.threads = 9;  // 8 active: 8/5 = 1, then 16/5 = 3, then 24/5 = 4
    EXPECT_FALSE(policy.tooManyActiveThreads());
    EXPECT_FALSE(policy.tooManyActiveThreads());
    EXPECT_TRUE(policy.tooManyActiveThreads());
    environment.threads = 1;  // zeros fill the ring; the old samples leave it once it wraps
    EXPECT_TRUE(policy.tooManyActiveThreads());   // 24/5
    EXPECT_TRUE(policy.tooManyActiveThreads());   // 24/5
    EXPECT_FALSE(policy.tooManyActiveThreads());  // 16/5
}

// One active thread averages at most 5/5 = 1, far below the limit of 3, so the sixth answer comes
// from the samples with no blocked thread and not from the average.
TEST_F(MemoryConsistencyPolicyTest, SamplesWithoutABlockedThreadCountAgainstTheModesThatBindCpus) {
    THREADS_ALLOWED_IN_AFFINITY_MODE = 3;
    environment.threads = 1;
    environment.blocked = 0;
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(policy.tooManyActiveThreads()) << i;
    }
    EXPECT_TRUE(policy.tooManyActiveThreads());
}

// With 3 faults between checks, the calls in between answer false whatever the clock says.
TEST_F(MemoryConsistencyPolicyTest, TheFaultWindowStartsAgainWhenACheckFindsItOld) {
    DYNAMIC_MEMORY_CONSISTENCY = true;
    NUMBER_OF_TARGET_CODE_FAULTS_BETWEEN_CHECKS = 3;
    environment.mode = 3;
    EXPECT_FALSE(policy.faultRateExceedsLimit());
    EXPECT_FALSE(policy.faultRateExceedsLimit());
    environment.clock += 11;
    EXPECT_FALSE(policy.faultRateExceedsLimit());  // third, but 11 s after the window began
    EXPECT_FALSE(policy.faultRateExceedsLimit());
    environment.clock += 9;
    EXPECT_FALSE(policy.faultRateExceedsLimit());
    EXPECT_TRUE(policy.faultRateExceedsLimit());  // sixth, 9 s into the new window
    // Six more faults with the clock standing still would be fast enough in mode 3; mode 4 keeps
    // the answer false.
    environment.mode = 4;
    for (int i = 0; i < 6; ++i) {
        EXPECT_FALSE(policy.faultRateExceedsLimit());
    }
}

// The process's notices, with the process's policy on the scripted environment.
class ProcessNoticesTest : public MemoryConsistencyPolicyTest {
protected:
    void SetUp() override {
        savedEnvironment = memoryConsistencyPolicy.environment();
        memoryConsistencyPolicy.reset();
        memoryConsistencyPolicy.setEnvironment(&environment);
        DYNAMIC_MEMORY_CONSISTENCY = true;
        THREADS_ALLOWED_IN_AFFINITY_MODE = 3;
        savedStartMode = MEMORY_CONSISTENCY_MODE;
        MEMORY_CONSISTENCY_MODE = 2;
    }
    // The process's policy outlives the fixture, so it must let go of the fixture's environment
    // here, before that is destroyed.
    void TearDown() override {
        MEMORY_CONSISTENCY_MODE = savedStartMode;
        memoryConsistencyPolicy.setEnvironment(savedEnvironment);
        memoryConsistencyPolicy.reset();
    }
    ConsistencyEnvironment* savedEnvironment = nullptr;
    int32_t savedStartMode = 0;
};

TEST_F(ProcessNoticesTest, AfterTheWithdrawalNoticeModeTwoIsNeverChosen) {
    // Rules out mode 1, so once the withdrawal rules out mode 2 as well, 3 is the lowest mode left
    // to ask for.
    disallowExclusiveMode();
    memoryConsistencyMode = 2;
    environment.mode = 2;
    environment.threads = 2;
    postAffinityWithdrawalRequest();
    EXPECT_TRUE(affinityWithdrawalRequested());
    serviceAffinityWithdrawalRequest(nullptr);
    EXPECT_FALSE(affinityWithdrawalRequested());
    EXPECT_EQ(environment.asked, std::vector<int>{3});
    EXPECT_FALSE(affinityModeAllowed());

    // A later process-wide review from mode 0 (as after a fork) skips mode 2 as well.
    environment.asked.clear();
    environment.mode = 0;
    reviewMemoryConsistencyMode(nullptr);
    EXPECT_EQ(environment.asked, std::vector<int>{3});
}

// The hook is a plain function pointer without arguments, so its count lives outside the fixture
// and is zeroed before each part that reads it.
int loadWatchesEnded = 0;
void countLoadWatchEnd() { ++loadWatchesEnded; }

TEST_F(ProcessNoticesTest, AProcessThatBindsNoCpusAnswersTheWithdrawalNoticeAtOnce) {
    // The main thread may be blocked in a host call (a shell waiting for the child that asks):
    // the answer cannot wait for it.
    void (*savedHook)() = memoryConsistencyHooks.endCpuLoadWatch;
    memoryConsistencyHooks.endCpuLoadWatch = countLoadWatchEnd;
    loadWatchesEnded = 0;
    memoryConsistencyMode = 0;
    postAffinityWithdrawalRequest();
    EXPECT_EQ(loadWatchesEnded, 1);
    EXPECT_FALSE(affinityModeAllowed());

    // A process in mode 2 gives its processor back first, on its main thread.
    memoryConsistencyPolicy.reset();
    // Serves whatever the first part left pending before the counter is zeroed, so it cannot be
    // counted in the second part.
    serviceAffinityWithdrawalRequest(nullptr);
    loadWatchesEnded = 0;
    memoryConsistencyMode = 2;
    environment.mode = 2;
    postAffinityWithdrawalRequest();
    // In mode 2 posting only leaves the request pending; the watch ends when the request is
    // served.
    EXPECT_EQ(loadWatchesEnded, 0);
    EXPECT_TRUE(affinityWithdrawalRequested());
    serviceAffinityWithdrawalRequest(nullptr);
    EXPECT_EQ(loadWatchesEnded, 1);
    memoryConsistencyMode = 0;
    memoryConsistencyHooks.endCpuLoadWatch = savedHook;
}

TEST_F(ProcessNoticesTest, AReviewNoticeIsServedOnlyInTheModesThatBindCpus) {
    memoryConsistencyMode = 3;
    environment.mode = 3;
    // In mode 3 the notice is accepted, but serving it just clears the request and asks for no
    // switch.
    postConsistencyReviewRequest();
    EXPECT_TRUE(consistencyReviewRequested());
    serviceConsistencyReviewRequest(nullptr);
    EXPECT_FALSE(consistencyReviewRequested());
    EXPECT_TRUE(environment.asked.empty());

    // With the switch off, posting leaves no request at all, so there is nothing to serve.
    DYNAMIC_MEMORY_CONSISTENCY = false;
    postConsistencyReviewRequest();
    EXPECT_FALSE(consistencyReviewRequested());
}

}  // namespace
