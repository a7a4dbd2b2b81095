// The installed rectification table's classic form, the settings chosen by precise level, and
// the hooks that start-up fills.
#include "codeGenerator/Tppc/TrailerBytes.h"
#include "codeGenerator/common/CodeGenRectificationView.h"
#include "codeGenerator/common/TraversalOrdering.h"
#include "irConstructor/common/IRRectification.h"
#include "subjectMachineStateManager/common/SubjectMachineStateManagerConfig.h"
#include "subjectMachineStateManager/exceptions/common/ClassicRectificationTable.h"
#include "subjectMachineStateManager/exceptions/common/HostSignalHook.h"
#include "subjectMachineStateManager/exceptions/common/RectificationNeighbours.h"
#include "targetInterpreter/FaultAnalysisHooks.h"
#include "targetInterpreter/FaultAccessDecoder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks the recording flags set by level, the state a classic table reports, the hooks filled at
// start-up and the walk over scheduled nodes. The tests work on process-wide globals, so they
// first put these into a known state and then call the code. The level and the x87 precision go
// back to 0 afterwards, and the node walk borrows the global ordering pointer and returns it.
TEST(RectificationSettingsTest, TheLevelChoosesWhatIsRecorded) {
    struct Case {
        unsigned level;
        bool faultSites;
        bool registerDefinitions;
        bool lazyDefinitions;
    } cases[] = {{0, false, false, false},
                 {1, true, false, false},
                 {2, false, false, false},
                 {63, true, true, true},
                 {64, false, false, false}};
    for (const Case& c : cases) {
        // Level 63 turns all three flags on first, so an expected false proves that the second
        // call cleared the flag. The level is not a threshold: 1 records fault sites, but 2 and 64
        // record nothing.
        setRectificationLevel(63);
        setRectificationLevel(c.level);
        EXPECT_EQ(rectificationSettings.recordFaultSites, c.faultSites) << c.level;
        EXPECT_EQ(rectificationSettings.trackRegisterDefinitions, c.registerDefinitions) << c.level;
        EXPECT_EQ(rectificationSettings.recordLazyDefinitions, c.lazyDefinitions) << c.level;
    }
    setRectificationLevel(0);
}

TEST(ClassicRectificationTableTest, StatesCarryOnlyTheInitialPrecision) {
    for (uint32_t precision : {0u, 1u}) {
        // Set before the table is constructed, with a new table for each precision, since the
        // expected state word follows from this value.
        X87_PRECISION_TYPE = precision;
        ClassicRectificationTable table;
        uint64_t expectedWord = precision ? SubjectExecutionState::kX87Precision80Bit : 0;
        EXPECT_EQ(table.currentNodeState().stateWord, expectedWord);
        EXPECT_EQ(table.currentNodeState().addressWord, 0u);

        // Recording changes nothing that is later read.
        setRectificationLevel(63);
        // The addresses and state words are non-zero, so a recorded value that leaked into a later
        // answer would show against the expected zero address and initial state word.
        table.noteBlockEntry(0x1000, SubjectExecutionState(0x55, 0x8048000));
        table.notePrecisePoint(SubjectExecutionState(0x55, 0x8048010));
        table.setRecordState(SubjectExecutionState(0x55, 0x8048010), nullptr);
        table.noteFaultingInstruction(0x1004);
        EXPECT_EQ(table.currentNodeState().addressWord, 0u);

        ExceptionState context = {};
        EXPECT_FALSE(table.isPrecisePoint(&context, nullptr));
        SubjectExecutionState state = table.getSubjectExecutionState(nullptr, &context, nullptr);
        EXPECT_EQ(state.stateWord, expectedWord);
        EXPECT_EQ(state.subjectAddress(), 0u);
    }
    X87_PRECISION_TYPE = 0;
    setRectificationLevel(0);
}

TEST(FaultAnalysisHooksTest, StartUpFillsTheHooksOfTheLowerFloors)
{
    // Cleared first, so that the pointers compared below can only come from
    // installFaultAnalysisHooks and not from an earlier installation.
    faultInspectionHook = nullptr;
    appendToCodeBuffer = nullptr;
    rectificationIRView = nullptr;
    rectificationCodeGenView = nullptr;
    installFaultAnalysisHooks();
    EXPECT_EQ(rectificationCodeGenView, &codeGenRectificationView);
    EXPECT_EQ(faultInspectionHook, &FaultInspector::inspect);
    EXPECT_EQ(appendToCodeBuffer, &appendTrailerBytes);
    EXPECT_EQ(rectificationIRView, &irRectificationView);
    faultInspectionHook = nullptr;
}

// The mapper sees the nodes generated so far, up to the one being generated.
TEST(CodeGenRectificationViewTest, ScheduledNodesEndAtTheCurrentOne)
{
    TraversalOrdering ordering;
    TraversalOrdering* installed = traversalOrdering;
    traversalOrdering = &ordering;
    AbstractOperation* nodes[3];
    // Invented addresses 0x1000, 0x1100 and 0x1200 serve as distinct markers; the test compares
    // these pointers and never reads through them.
    for (unsigned k = 0; k < 3; ++k)
        nodes[k] = reinterpret_cast<AbstractOperation*>(uintptr_t(0x1000 + 0x100 * k));
    std::vector<AbstractOperation*> seen;
    auto collect = [](AbstractOperation* node, void* into) {
        static_cast<std::vector<AbstractOperation*>*>(into)->push_back(node);
    };
    codeGenRectificationView.forEachScheduledNode(collect, &seen);
    EXPECT_TRUE(seen.empty());
    ordering.output.append(nodes[0]);
    // append returns the list entry, which becomes the current one. The third node is appended
    // behind it, so the walk must include 0x1100 and stop before 0x1200.
    ordering.output.current = ordering.output.append(nodes[1]);
    ordering.output.append(nodes[2]);
    codeGenRectificationView.forEachScheduledNode(collect, &seen);
    EXPECT_EQ(seen, (std::vector<AbstractOperation*>{nodes[0], nodes[1]}));
    // The global must be pointed back before the local ordering goes out of scope, or it would be
    // left pointing at a dead object.
    ordering.output.current = nullptr;
    traversalOrdering = installed;
}

} // namespace
