// Label branches run: a counted loop (backward and forward branches) and a far trampoline.
#include "BackEndTestSupport.h"

namespace {

typedef PpcInstructions P;
const Gpr r3(3), r5(5);

class LabelExecutionTest : public GeneratedCodeFixture {};

// sum(n) = n + (n-1) + ... + 1, with the loop's exit a forward conditional branch and its
// repeat a backward unconditional one.
TEST_F(LabelExecutionTest, ForwardAndBackwardBranchesRunALoop)
{
    backEnd_.beginBlock(nullptr, true);
    Tlabel loop = backEnd_.newLabel(), done = backEnd_.newLabel();
    backEnd_.emit(P::li(r5, 0));
    backEnd_.defineLabel(loop, 0);
    backEnd_.emit(P::cmpwi(CrField(0), r3, 0));
    backEnd_.addConditionalBranchFixup(backEnd_.getCurrentAddress(), done);
    backEnd_.plantConditionWord(kBranchEqual, 0);
    backEnd_.emit(P::add(r5, r5, r3));
    backEnd_.emit(P::addi(r3, r3, -1));
    backEnd_.plantBranchToLabel(loop);
    backEnd_.defineLabel(done, 0);
    backEnd_.emit(P::mr(r3, r5));
    backEnd_.emit(P::blr());
    backEnd_.endBlock();
    FunctionDescriptor d = finish(codeBase());
    auto sum = callableFrom<long (*)(long)>(&d);
    EXPECT_EQ(0, sum(0));
    EXPECT_EQ(1, sum(1));
    EXPECT_EQ(5050, sum(100));
}

// A conditional branch to code 256 KB away goes through a trampoline after the block.
TEST_F(LabelExecutionTest, AFarConditionalBranchGoesThroughATrampoline)
{
    const TargetAddress far = codeBase() + 0x40000;
    backEnd_.setCurrentAddress(far);
    backEnd_.emit(P::li(r3, 99));
    backEnd_.emit(P::blr());
    backEnd_.setCurrentAddress(codeBase());

    backEnd_.beginBlock(nullptr, true);
    Tlabel target = backEnd_.newLabel();
    backEnd_.defineLabel(target, far);
    backEnd_.emit(P::cmpwi(CrField(6), r3, 0));
    backEnd_.addConditionalBranchFixup(backEnd_.getCurrentAddress(), target);
    backEnd_.plantConditionWord(kBranchNotEqual, 6);
    backEnd_.emit(P::li(r3, 7));
    backEnd_.emit(P::blr());
    const TargetAddress blockEnd = backEnd_.getCurrentAddress();
    backEnd_.endBlock();
    EXPECT_GT(backEnd_.getCurrentAddress(), blockEnd) << "a trampoline was planted";
    backEnd_.flushTargetCode(far, 8);
    FunctionDescriptor d = finish(codeBase());
    auto pick = callableFrom<long (*)(long)>(&d);
    EXPECT_EQ(7, pick(0));
    EXPECT_EQ(99, pick(1));
}

// An address load of a label gives the label's address at run time.
TEST_F(LabelExecutionTest, AnAddressLoadYieldsTheBoundAddress)
{
    backEnd_.beginBlock(nullptr, true);
    Tlabel here = backEnd_.newLabel();
    backEnd_.plantLabelAddressLoad(3, here);
    backEnd_.emit(P::blr());
    backEnd_.defineLabel(here, 0);
    const TargetAddress bound = backEnd_.getCurrentAddress();
    backEnd_.endBlock();
    FunctionDescriptor d = finish(codeBase());
    EXPECT_EQ(bound, callableFrom<uint64_t (*)()>(&d)());
}

} // namespace
