// Blocks of subject loads and stores built by the load and store builders in the
// memory-consistent modes: each access is preceded by its barrier (isync before a load, lwsync
// before a store), except stack accesses while SYNC_ON_STACK_ACCESSES is off. The barrier words
// come from the assembler; the accesses are the indexed loads and stores of subject memory
// (the register block is reached with displacement forms only, the page-range table through
// r22).
#include "NodeRunSupport.h"

#include "irConstructor/common/IRPassSwitches.h"
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"
#include "translationDataManager/common/TargetMemoryLayout.h"

#include <string>

namespace {

ASSEMBLER_ORACLE(isyncWord, "isync");
ASSEMBLER_ORACLE(lwsyncWord, "lwsync");

// 'i' isync, 'w' lwsync, 'L' an indexed load, 'S' an indexed store; other words are left out.
char classify(uint32_t word)
{
    if (word == isyncWord[0])
        return 'i';
    if (word == lwsyncWord[0])
        return 'w';
    // The identifier forms look the page's window up in the page-range table (RA r22): a
    // translator table, not subject memory.
    constexpr uint32_t kPageRangeTable = 22;
    if (word >> 26 != 31 || ((word >> 16) & 31) == kPageRangeTable)
        return 0;
    switch ((word >> 1) & 0x3FF) {
    case 21: case 23: case 87: case 279: case 534: case 790: case 343: case 341:
        return 'L';
    case 149: case 151: case 215: case 407: case 662: case 918:
        return 'S';
    default:
        return 0;
    }
}

class BarrierBlockTest : public NodeRunFixture {
protected:
    void TearDown() override
    {
        memoryConsistencyMode = 0;
        SYNC_ON_STACK_ACCESSES = true;
        MC_PLANT_SHARED_ONLY_ACCESSES = savedSharedOnly_;
        MC_DEFAULT_TO_BASE_SELECTORS = savedBaseSelectors_;
        NodeRunFixture::TearDown();
    }

    // Address of an access: a register, or ESP + 8 marked as derived from the stack pointer.
    Expression* address(uint32_t x86Register, bool stack)
    {
        Expression* base = reg(x86Register);
        if (!stack)
            return base;
        base->setFlag(NodeFlag::StackDerived);
        return b().makeAddImmediate(2, base, 8);
    }

    // load, store, load, store (the first access from the stack when asked), generated; the
    // barriers and accesses in the order of the words.
    std::string plantedSequence(bool stackFirst, bool heavy)
    {
        freshBlock();
        const uint32_t history = faultHistory_;
        context_->settings.faultHistoryType = history;
        expressionBuilder.setRegDef(kResult, b().makeLoad(address(4, stackFirst), kSize32, kPlainBits));
        b().makeStore(address(1, false), reg(2), kSize32, kPlainBits);
        expressionBuilder.setRegDef(kResult + 1, b().makeLoad(address(6, false), kSize16, kUnsigned));
        b().makeStore(address(7, false), reg(3), kSize8, kPlainBits);
        const TargetAddress entry = backEnd_.getCurrentAddress();
        m().reset();
        m().bindSubjectHomes();
        generateThroughDriver(heavy);
        m().flushSubjectRegisters();
        backEnd_.S_link();
        EXPECT_TRUE(buffer_.ok());
        std::string sequence;
        for (TargetAddress p = entry; p < backEnd_.getCurrentAddress(); p += 4)
            if (char c = classify(loadBigEndianWord(p)))
                sequence += c;
        return sequence;
    }

    uint32_t faultHistory_ = 0;
    bool savedSharedOnly_ = MC_PLANT_SHARED_ONLY_ACCESSES;
    bool savedBaseSelectors_ = MC_DEFAULT_TO_BASE_SELECTORS;
};

TEST_F(BarrierBlockTest, EachAccessHasItsBarrierInTheMemoryConsistentForms)
{
    struct Row {
        const char* name;
        uint32_t mode;
        uint32_t faultHistory;
        bool sharedOnly;
        bool syncOnStack;
        bool stackFirst;
        const char* expected;
    } rows[] = {
        {"mode 4", 4, 0, false, true, false, "iLwSiLwS"},
        {"mode 4, stack load, stack barriers on", 4, 0, false, true, true, "iLwSiLwS"},
        {"mode 4, stack load, stack barriers off", 4, 0, false, false, true, "LwSiLwS"},
        {"mode 3 shared-only form", 3, 1, true, true, false, "iLwSiLwS"},
        {"mode 3 identifier form", 3, 4, false, true, false, "iLwSiLwS"},
        {"mode 0: no barriers", 0, 0, false, true, false, "LSLS"},
    };
    for (const Row& r : rows) {
        for (bool heavy : {false, true}) {
            SCOPED_TRACE(std::string(r.name) + (heavy ? ", ordered driver" : ", build order"));
            memoryConsistencyMode = r.mode;
            faultHistory_ = r.faultHistory;
            MC_PLANT_SHARED_ONLY_ACCESSES = r.sharedOnly;
            MC_DEFAULT_TO_BASE_SELECTORS = false;
            SYNC_ON_STACK_ACCESSES = r.syncOnStack;
            EXPECT_EQ(r.expected, plantedSequence(r.stackFirst, heavy));
        }
    }
}

} // namespace
