// The subject access check of the interpreter of generated code, on a mode-3 interpreter state:
// which window an access uses, when the run is abandoned, and what the access log records.
#include "FaultTestSupport.h"

#include "errorManager/tamber/ErrorManagerSwitches.h"
#include "interpreter/common/GenericSubjectInterpreter.h"
#include "subjectMachineStateManager/common/AccessIdentifierTable.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/SubjectWindows.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/PreciseMechanismServices.h"
#include "subjectMachineStateManager/exceptions/common/TargetInterpreter.h"
#include "utility/pools/MemoryPool.h"

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

namespace {

constexpr uint8_t kAid = 5;
constexpr uint8_t kOtherAid = 7;
constexpr uint32_t kOwnMemoryWindow = 64;

// Every window but the other thread's is taken, so that identifier is the one handed out.
class OnlyOtherAidFree : public WindowOccupancy {
public:
    void refresh() override {}
    bool isOccupied(unsigned window) const override { return window != kOtherAid; }
};
constexpr uint64_t kGeneratedInstruction = 0x5000;

bool generatedCode(uint64_t address)
{
    return address == kGeneratedInstruction;
}

class SubjectAccessCheckTest : public ::testing::Test {
protected:
    SubjectAccessCheckTest() : thread_(false), pool_(sizeof(TargetAccessRecord), 7) {}

    void SetUp() override
    {
        memoryConsistencyMode = 3;
        thread_.aid = kAid;
        preciseMechanismServices.inGeneratedCode = generatedCode;
        memset(&state_, 0, sizeof state_);
        state_.thread = &thread_;
        state_.abandon = &abandoned_;
        state_.instructionAddress = kGeneratedInstruction;
        log_ = TargetAccessRecordList{&pool_, nullptr, nullptr};
        state_.accessLog = &log_;
    }
    void TearDown() override
    {
        memoryConsistencyMode = 0;
        preciseMechanismServices = defaultPreciseMechanismServices();
    }

    // The address to use, or the abandon status (2, 3) in the upper word's place.
    uint64_t check(int kind, uint64_t host, uint32_t reg, uint8_t* shared)
    {
        if (sigsetjmp(abandoned_, 0) != 0)
            return uint64_t(state_.status) << 40;
        return GenericSubjectInterpreter::checkSubjectAccess(&state_, kind, host, shared, reg);
    }

    std::vector<uint32_t> loggedKinds() const
    {
        std::vector<uint32_t> kinds;
        for (TargetAccessRecord* r = log_.first; r != nullptr; r = r->next)
            kinds.push_back(r->kind);
        return kinds;
    }

    SubjectPageTables pages_;
    ThreadContext thread_;
    MemoryPool pool_;
    TargetInterpreterAccessState state_;
    TargetAccessRecordList log_;
    sigjmp_buf abandoned_;
};

TEST_F(SubjectAccessCheckTest, PicksTheWindowOrAbandonsTheRun)
{
    const uint32_t address = pages_.subjectAddress(0) + 0x24;
    struct Case {
        const char* name;
        uint32_t mode;
        uint8_t range;       // of the page
        uint8_t protection;
        uint32_t requested;  // the window the address names
        int kind;
        uint64_t result;     // (window << 32 | address), or status << 40
        uint8_t shared;
    } cases[] = {
        {"another mode", 0, 127, 0, 0, 0, address, 9},
        {"not subject memory", 3, 127, 0, 127, 1, (uint64_t(127) << 32) | address, 9},
        {"unmapped, own window", 3, 127, 0, kAid, 0, uint64_t(2) << 40, 9},
        {"unmapped, shared window", 3, 127, 0, 0, 0, uint64_t(2) << 40, 9},
        {"write to a read-only page", 3, 0, kPageRead, 0, 1, uint64_t(3) << 40, 9},
        {"read of a write-only page", 3, 0, kPageWrite, 0, 0, uint64_t(3) << 40, 9},
        {"shared page", 3, 0, kPageRead, kAid, 0, address, 1},
        {"own page", 3, kAid, kPageRead | kPageWrite, 0, 1, (uint64_t(kAid) << 32) | address, 0},
        {"no permission test", 3, 0, 0, 0, 2, address, 1},
        // The translator's own memory (under qemu its stacks lie in window 64) is left alone,
        // whatever subject page its low word happens to name.
        {"own memory over an unmapped page", 3, 127, 0, kOwnMemoryWindow, 1,
         (uint64_t(kOwnMemoryWindow) << 32) | address, 9},
        {"own memory over a shared page", 3, 0, kPageRead | kPageWrite, kOwnMemoryWindow, 1,
         (uint64_t(kOwnMemoryWindow) << 32) | address, 9},
        {"own memory over a read-only page", 3, 0, kPageRead, kOwnMemoryWindow, 1,
         (uint64_t(kOwnMemoryWindow) << 32) | address, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        memoryConsistencyMode = c.mode;
        pages_.map(0, c.range, c.protection);
        uint8_t shared = 9;
        uint64_t host = (uint64_t(c.requested) << 32) | address;
        EXPECT_EQ(check(c.kind, host, 0, &shared), c.result);
        EXPECT_EQ(shared, c.shared);
    }
}

// A window some other thread's identifier owns is subject memory: the access goes where the
// page lives. Once the identifier is free again the window is no longer taken for one.
TEST_F(SubjectAccessCheckTest, AnotherThreadsWindowIsSubjectMemoryWhileItsIdentifierIsTaken)
{
    const uint32_t address = pages_.subjectAddress(0) + 0x10;
    const uint64_t host = (uint64_t(kOtherAid) << 32) | address;
    pages_.map(0, 0, kPageRead | kPageWrite);
    OnlyOtherAidFree occupancy;
    accessIdentifierTable.setOccupancy(&occupancy);
    ASSERT_EQ(accessIdentifierTable.takeLowestFree(), kOtherAid);
    uint8_t shared = 9;
    EXPECT_EQ(check(1, host, 0, &shared), uint64_t(address));
    EXPECT_EQ(shared, 1);
    accessIdentifierTable.release(kOtherAid);
    accessIdentifierTable.setOccupancy(nullptr);
    shared = 9;
    EXPECT_EQ(check(1, host, 0, &shared), host);
    EXPECT_EQ(shared, 9);
}

TEST_F(SubjectAccessCheckTest, LogsWhatRetranslationNeedsToKnow)
{
    const uint32_t address = pages_.subjectAddress(0);
    uint8_t shared = 0;
    struct Step {
        uint8_t range;
        uint32_t reg;
    } steps[] = {
        {0, 0},     // no index register, shared window: 1
        {kAid, 0},  // no index register, private window: 2
        {0, 23},    // the own-window register reaching another window: 1
        {kAid, 23}, // ... reaching its own: 2
        {kAid, 9},  // an index register re-pointed: 3
        {kAid, 9},  // already pointing there: nothing
        {0, 9},     // re-pointed again: 3
    };
    for (const Step& s : steps) {
        pages_.map(0, s.range, kPageRead);
        check(0, address, s.reg, &shared);
    }
    EXPECT_EQ(loggedKinds(), (std::vector<uint32_t>{1, 2, 1, 2, 3, 3}));
    EXPECT_EQ(state_.rangeWords[9], 0u);

    // Outside generated code the register note is kept but nothing is logged.
    state_.instructionAddress = kGeneratedInstruction + 4;
    pages_.map(0, kAid, kPageRead);
    check(0, address, 9, &shared);
    check(0, address, 0, &shared);
    EXPECT_EQ(loggedKinds().size(), 6u);
    EXPECT_EQ(state_.rangeWords[9], uint64_t(kAid) << 32);
}

TEST_F(SubjectAccessCheckTest, AnIndexRegisterNoteWithALowWordIsFatal)
{
    LOGFILE_STREAM = LOG_TO_STDERR;
    pages_.map(0, 0, kPageRead);
    state_.rangeWords[9] = 1;
    uint8_t shared = 0;
    EXPECT_EXIT(check(0, pages_.subjectAddress(0), 9, &shared), ::testing::ExitedWithCode(1),
                "TI ERROR: Index register value not as expected");
}

} // namespace
