// New nodes record the installed rectification table's node state, and the table's view of the
// IR reads register definitions as the fault mapper needs them.
#include "IRTestSupport.h"

#include "irConstructor/common/IRRectification.h"
#include "subjectMachineStateManager/exceptions/common/TargetCodeFaultMapper.h"

namespace {

using E = ExpressionType;

class IRRectificationTest : public IRTest {
protected:
    void SetUp() override
    {
        IRTest::SetUp();
        // The table and the view are globals. The table in place before is remembered so that
        // other tests get it back.
        installed_ = subjectRectificationTable;
        subjectRectificationTable = &mapper_;
        rectificationIRView = &irRectificationView;
        irRectificationView.frontEndContext = context.get();
    }
    void TearDown() override
    {
        // This comes before the base TearDown and before mapper_ is destroyed, so neither global
        // is left pointing at a dead object.
        irRectificationView.frontEndContext = nullptr;
        rectificationIRView = nullptr;
        subjectRectificationTable = installed_;
        IRTest::TearDown();
    }

    GenericExpressionInterfaceIRMkI& b = builder();
    TargetCodeFaultMapper mapper_;
    SubjectRectificationTable* installed_ = nullptr;
};

TEST_F(IRRectificationTest, NodesRecordThePrecisePointTheyBelongTo)
{
    mapper_.notePrecisePoint(SubjectExecutionState(0x81, 0x8048010));
    Expression* sum = b.makeAdd(2, reg(1), reg(2));
    // The node copies the current state when it is created: word 0 holds 0x81 and word 1 the
    // subject address in its upper 32 bits.
    EXPECT_EQ(sum->rectificationWords[0], 0x81u);
    EXPECT_EQ(sum->rectificationWords[1], uint64_t(0x8048010) << 32);
    // Clearing affects only nodes made from here on, as sum keeps the words it recorded.
    mapper_.clearNodeSubjectAddress();
    Expression* other = b.makeAdd(2, reg(3), reg(4));
    EXPECT_EQ(other->rectificationWords[1], 0u);
    // A pass working on the first node makes its state current again.
    takeRectificationStateFrom(sum);
    EXPECT_EQ(mapper_.currentNodeState().subjectAddress(), 0x8048010u);
    EXPECT_EQ(irRectificationView.recordedState(sum).subjectAddress(), 0x8048010u);
}

TEST_F(IRRectificationTest, APrecisePointPinsTheCurrentDefinitions)
{
    b.setRegDef(1, b.makeAdd(2, reg(2), reg(3)));
    AbstractOperation* definition = context->definitions[1];
    EXPECT_FALSE(definition->hasFlag(NodeFlag::Pinned));
    // Defining the register did not pin it. The pinning happens inside notePrecisePoint, and it
    // reaches the context through the view, so these settings must be in place before that call.
    context->settings.noExactRegisterState = false;
    context->allRegistersListed = 1;
    mapper_.notePrecisePoint(SubjectExecutionState(0, 0x8048000));
    EXPECT_TRUE(definition->hasFlag(NodeFlag::Pinned));
}

TEST_F(IRRectificationTest, TheViewReadsDefinitions)
{
    b.setRegDef(1, c(7));
    AbstractOperation* immediate = context->definitions[1];
    // A constant definition has a type of its own, yet definedValue still yields a node whose
    // constant can be read.
    EXPECT_EQ(irRectificationView.expressionType(immediate), uint32_t(E::RegDefinitionImm));
    EXPECT_EQ(irRectificationView.definedRegister(immediate), RegisterID(1));
    EXPECT_EQ(irRectificationView.constantValue(irRectificationView.definedValue(immediate)), 7u);
    Expression* sum = b.makeAdd(2, reg(2), reg(3));
    b.setRegDef(5, sum);
    EXPECT_EQ(irRectificationView.definedValue(context->definitions[5]), sum);
}

} // namespace
