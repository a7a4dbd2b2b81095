// A divide planted after start-up handed the x86 front end to the divides asks it.
#include "../codeGeneratorCore/CodeGenCoreTestSupport.h"

#include "codeGenerator/Sx86-Tppc/X86DivideTraps.h"
#include "codeGenerator/common/ExpressionShapes.h"
#include "irConstructor/Sx86/X86FrontEnd.h"

namespace {

// A front end whose answer the test chooses.
class ChoosingFrontEnd : public X86FrontEnd {
public:
    explicit ChoosingFrontEnd(bool traps) : X86FrontEnd(nullptr, nullptr), traps_(traps) {}
    bool trapsOnDivideByZero() const override
    {
        // The override is const, so the counter is mutable; the test reads it to prove that
        // generating one divide puts the question once.
        ++asked;
        return traps_;
    }
    mutable int asked = 0;

private:
    bool traps_;
};

class X86DivideTrapsTest : public IRGenerationFixture {
protected:
    void TearDown() override
    {
        // The front ends are locals of the test body and are gone by now, so the divides must not
        // keep a pointer to one.
        askFrontEndAboutDivideTraps(nullptr);
        IRGenerationFixture::TearDown();
    }

    size_t divideWordCount()
    {
        // The node is an unsigned 32-bit divide with r4 and r5 as operand registers and r3 as its
        // own target.
        AbstractOperation* node = context_->createNode(ExpressionType::Divide);
        node->sizeType = kSize32;
        node->destinationType = kUnsigned;
        node->targetRegisters[0] = 4;
        node->targetRegisters[1] = 5;
        static_cast<ShapedExpression*>(static_cast<Expression*>(node))->ownTarget = 3;
        // This result is dropped; the size returned below is taken after generate and S_link.
        planted();
        node->generate();
        backEnd_.S_link();
        return planted().size();
    }
};

TEST_F(X86DivideTrapsTest, TheDividesAskTheFrontEndTheyWereGiven)
{
    ChoosingFrontEnd traps(true), doesNot(false);
    askFrontEndAboutDivideTraps(&doesNot);
    EXPECT_EQ(1u, divideWordCount()) << "the divide alone";
    EXPECT_EQ(1, doesNot.asked);
    // Replacing the front end must change what the next divide plants, with no other set-up
    // between.
    askFrontEndAboutDivideTraps(&traps);
    EXPECT_GT(divideWordCount(), 3u) << "check, branch, call-out, divide";
    EXPECT_EQ(1, traps.asked);
}

} // namespace
