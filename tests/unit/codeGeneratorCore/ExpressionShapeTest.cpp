// Expression shapes on IR built through the builder: reuse of operands, the load/store list's
// use, multi-result parts, statements, branches, register definitions and register reads.
#include "CodeGenCoreTestSupport.h"

#include "codeGenerator/common/ExpressionShapes.h"
#include "codeGenerator/common/MultiResultShapes.h"
#include "codeGenerator/common/StatementShapes.h"
#include "codeGenerator/common/GroupMemberRecord.h"

#include "codeGenerator/common/RegisterDefinitions.h"
#include "codeGenerator/common/RegisterReads.h"

#include <cstring>
#include <string>

ASSEMBLER_ORACLE(defineEaxFromTemp, "mr 24,3");
ASSEMBLER_ORACLE(defineSlot47FromTemp, "stw 3,188(12)");
ASSEMBLER_ORACLE(defineSlot92FromTemp, "std 3,368(12)");
ASSEMBLER_ORACLE(defineFp0FromFloat, "stfd 1,512(12)");
ASSEMBLER_ORACLE(copyValueIntoR5, "mr 5,3");
ASSEMBLER_ORACLE(readEaxLite, "mr 3,24");
ASSEMBLER_ORACLE(readFieldsFromHomes, "lwz 3,188(12)\n ld 5,368(12)\n lfd 1,512(12)");
ASSEMBLER_ORACLE(readEbxCopy, "mr 3,27");
ASSEMBLER_ORACLE(addSubjectRegistersAndStore, "add 3,27,25\n stw 3,188(12)");

namespace {

using E = ExpressionType;

// A node class with the two-result shape, its parts in the link words.
class TestDivide : public ThreeOpTwoResultExpr {
public:
    Expression* getResult(uint32_t i) override { return static_cast<Expression*>(i == 0 ? link : link2); }
    void generate() override { seen.assign(targetRegisters, targetRegisters + 3); }
    static std::vector<TRegID> seen;
};
std::vector<TRegID> TestDivide::seen;

class TestPart : public ResultPartExpr {};

// A branch that records the registers of its operands instead of planting exits.
class RecordingBranch : public ShapedBranch {
public:
    void generate() override { record(); }
    void generateGroupBlockBranch(bool, Tlabel) override { record(); }
    void record()
    {
        seen.push_back(std::vector<TRegID>(targetRegisters, targetRegisters + operandCount));
        std::vector<TRegID> held;
        std::vector<ARegID> read;
        for (uint32_t i = 0; i < operandCount; ++i) {
            const TraversalRecord* r = recordOf(operands[i]);
            read.push_back(r ? r->resultReg : kNoRegister);
            held.push_back(r ? genericRegisterManagement->holderOf(r->resultReg) : kNoRegister);
        }
        operandsHeld.push_back(held);
        operandsRead.push_back(read.empty() ? kNoRegister : read[0]);
    }
    static std::vector<std::vector<TRegID>> seen;
    // What held each operand's value, and the first operand's register, as the branch read them.
    static std::vector<std::vector<TRegID>> operandsHeld;
    static std::vector<ARegID> operandsRead;
};
std::vector<std::vector<TRegID>> RecordingBranch::seen;
std::vector<std::vector<TRegID>> RecordingBranch::operandsHeld;
std::vector<ARegID> RecordingBranch::operandsRead;

// A statement without operands that counts its generations.
class TestBarrier : public StatementExpr {
public:
    void generate() override { ++generated; }
    static int generated;
};
int TestBarrier::generated = 0;

template <typename T>
T* reclass(AbstractOperation* node)
{
    NodeRecord saved = *static_cast<NodeRecord*>(node);
    T* fresh = new (static_cast<void*>(node)) T;
    *static_cast<NodeRecord*>(fresh) = saved;
    return fresh;
}

class ExpressionShapeTest : public IRGenerationFixture {
protected:
    ARegID resultOf(AbstractOperation* node) { return recordOf(node)->resultReg; }
    void generateAll() { generateInBuildOrder(); }
};

// A definition that notes, as it generates, the register its value and EBX's read hold: the
// ordered driver takes the records away when the block is done.
class NotingDefinition : public codegen::RegDefinition {
public:
    ARegID generateHeavy() override
    {
        valueReg = recordOf(operands[0])->resultReg;
        AbstractOperation* ebx = expressionBuilder.irContext->registerReads[3];
        ebxReg = recordOf(ebx)->resultReg;
        return codegen::RegDefinition::generateHeavy();
    }
    static ARegID valueReg, ebxReg;
};
ARegID NotingDefinition::valueReg, NotingDefinition::ebxReg;

TEST_F(ExpressionShapeTest, ALastUseTemporaryBecomesTheResult)
{
    Expression* ecx = b().readRegister32(1, 2);
    Expression* edx = b().readRegister32(2, 2);
    Expression* x = b().makeAdd(2, ecx, edx);
    Expression* ebx = b().readRegister32(3, 2);
    Expression* y = b().makeXor(2, x, ebx);
    b().setRegDef(0, y);
    generateAll();
    // x took the first read's temporary (operand 0 first), y took x's.
    EXPECT_EQ(2046u, resultOf(x)) << "a reused operand gives its result away";
    EXPECT_EQ(182u, resultOf(y));
    EXPECT_EQ(2046u, m().holderOf(182)) << "released once the definition read it";
}

TEST_F(ExpressionShapeTest, AnOperandWithTwoReadersIsNotReused)
{
    Expression* ecx = b().readRegister32(1, 2);
    Expression* edx = b().readRegister32(2, 2);
    Expression* x = b().makeAdd(2, ecx, edx);   // 182, ECX's copy
    Expression* ebx = b().readRegister32(3, 2); // 186
    Expression* y = b().makeXor(2, x, ebx);
    Expression* z = b().makeSubtract(2, x, y);
    b().setRegDef(0, z);
    b().setRegDef(6, y);
    generateAll();
    EXPECT_EQ(186u, resultOf(y)) << "x still had z to serve, so y took EBX's copy";
    EXPECT_EQ(182u, resultOf(z)) << "x on its last use (y had one reader left)";
    EXPECT_EQ(2046u, resultOf(x));
}

TEST_F(ExpressionShapeTest, SubjectRegistersAreNeverReusedEvenOnTheirLastUse)
{
    // Heavy reads outside group blocks share EBX and ECX themselves.
    Expression* ebx = b().readRegister32(3, 2);
    Expression* ecx = b().readRegister32(1, 2);
    Expression* x = b().makeAdd(2, ebx, ecx);
    b().setRegDef(47, x);
    reclass<NotingDefinition>(context_->definitions[47]);
    NotingDefinition::valueReg = NotingDefinition::ebxReg = kNoRegister;
    ordering_->orderAndGenerate(nullptr, context_.get(), nullptr);
    EXPECT_GE(NotingDefinition::valueReg, 182u);
    EXPECT_NE(kNoRegister, NotingDefinition::valueReg);
    EXPECT_EQ(3u, NotingDefinition::ebxReg);
    EXPECT_EQ(ORACLE_WORDS(addSubjectRegistersAndStore), planted());
}

TEST_F(ExpressionShapeTest, AListedNodeWithoutReadersReleasesItsTemporaryAtOnce)
{
    Expression* ecx = b().readRegister32(1, 2);
    Expression* edx = b().readRegister32(2, 2);
    Expression* x = b().makeAdd(2, ecx, edx);
    x->setFlag(NodeFlag::OrderedMemory);
    x->addUse(); // the load/store list's use
    generateAll();
    EXPECT_EQ(2046u, m().holderOf(resultOf(x)));
    EXPECT_EQ(0, recordOf(x)->remainingUses);
}

TEST_F(ExpressionShapeTest, ADroppedResultPartIsFreedAtOnce)
{
    Expression* dividend = b().readRegister32(0, 2);
    Expression* divisor = b().readRegister32(3, 2);
    Expression* high = b().readRegister32(2, 2);
    AbstractOperation* node = context_->createNode(E::X86Divide);
    TestDivide* divide = reclass<TestDivide>(node);
    divide->operandCount = 3;
    divide->operands[0] = dividend;
    divide->operands[1] = divisor;
    divide->operands[2] = high;
    TestPart* quotient = reclass<TestPart>(context_->createNode(E::ResultProjection));
    TestPart* remainder = reclass<TestPart>(context_->createNode(E::ResultProjection));
    divide->link = quotient;
    divide->link2 = remainder;
    divide->addUse();
    quotient->useCount = 1; // read by the definition below
    remainder->useCount = 0;
    // The parts keep their own class.
    reclass<TestPart>(quotient);
    reclass<TestPart>(remainder);
    generateAll();
    EXPECT_EQ(3u, TestDivide::seen.size());
    EXPECT_NE(2046u, quotient->aRegId);
    EXPECT_EQ(2046u, remainder->aRegId);
    EXPECT_NE(2046u, m().holderOf(quotient->aRegId));
    const TRegID remainderRegister = remainder->ownTarget;
    EXPECT_EQ(2046u, m().occupantOf(remainderRegister)) << "free for the next node";
    EXPECT_NE(quotient->ownTarget, remainderRegister);
    // A part's Lite and Heavy operations hand on the same ARegID.
    TraversalRecord partRecord;
    partRecord.attach(0);
    quotient->traversalRecord = &partRecord;
    EXPECT_EQ(quotient->aRegId, quotient->generateLite());
    EXPECT_EQ(quotient->aRegId, quotient->generateHeavy());
    EXPECT_EQ(quotient->aRegId, partRecord.resultReg);
}

TEST_F(ExpressionShapeTest, AStatementWithoutOperandsGeneratesOnce)
{
    TestBarrier::generated = 0;
    TestBarrier* barrier = reclass<TestBarrier>(context_->createNode(E::Isync));
    barrier->useCount = 1;
    TraversalRecord r;
    r.attach(0);
    r.remainingUses = 1;
    barrier->traversalRecord = &r;
    EXPECT_EQ(2046u, barrier->generateLite());
    EXPECT_EQ(1, TestBarrier::generated);
    EXPECT_EQ(1, r.remainingUses) << "only memory operations consume their own use";
}

TEST_F(ExpressionShapeTest, InABasicBlockTheBranchReadsTheComparesValue)
{
    Expression* ecx = b().readRegister32(1, 0);
    Expression* edx = b().readRegister32(2, 0);
    Expression* less = b().makeLessThan(0, ecx, edx);
    AbstractBranch* branch = b().makeConditionalBranch(less, 0x1000, nullptr, 0x2000, nullptr);
    ASSERT_EQ(E::BranchOnValue, branch->expressionType);
    ASSERT_EQ(1u, branch->operandCount);
    EXPECT_EQ(less, branch->operands[0]);
    less->addUse();
    branch->useCount = 1;
    reclass<RecordingBranch>(branch);
    RecordingBranch::seen.clear();
    generateAll();
    ASSERT_EQ(1u, RecordingBranch::seen.size());
    EXPECT_EQ(m().getAbstractRegister(RecordingBranch::seen[0][0]), 2046u)
        << "the compare's 0/1 temporary was consumed by the branch";
    EXPECT_EQ(0, recordOf(branch)->remainingUses) << "the branch's own use is consumed";
}

// A definition that notes whether the exit's branch was planted before it.
class ArmNotingDefinition : public codegen::RegDefinition {
public:
    ARegID generateHeavy() override
    {
        ++generated;
        afterBranch = !RecordingBranch::seen.empty();
        return codegen::RegDefinition::generateHeavy();
    }
    static int generated;
    static bool afterBranch;
};
int ArmNotingDefinition::generated = 0;
bool ArmNotingDefinition::afterBranch = false;

TEST_F(ExpressionShapeTest, InAGroupBlockTheConditionReachesTheBranchWithoutABoolean)
{
    useStartUpTranslationSettings();
    context_->settings.groupBlockInProgress = true;
    context_->settings.fuseCompareBranches = true;
    startGroupBlock();
    std::vector<uint64_t> blocks(32, 0);
    BasicBlock* first = reinterpret_cast<BasicBlock*>(blocks.data());
    BasicBlock* second = reinterpret_cast<BasicBlock*>(blocks.data() + 16);
    Expression* a = b().readRegister32(1, 0);
    Expression* c = b().readRegister32(2, 0);
    Expression* less = b().makeLessThan(0, a, c);
    AbstractBranch* branch = b().makeConditionalBranch(less, 0x1000, nullptr, 0x2000, nullptr);
    ASSERT_EQ(E::BranchLessThan, branch->expressionType);
    ASSERT_EQ(2u, branch->operandCount);
    EXPECT_NE(less, branch->operands[0]);
    EXPECT_NE(less, branch->operands[1]);
    EXPECT_EQ(0, less->useCount) << "no compare value is left to generate";
    branch->operands[0]->addUse();
    branch->operands[1]->addUse();
    branch->useCount = 1;
    branch->successor = first;
    branch->falseSuccessor = second;
    context_->currentExit = branch;
    // EAX is dead at the first successor: its definition belongs to the second exit alone.
    b().setRegDef(0, b().makeXor(0, a, c));
    ordering_->secondArmRoots.append(reinterpret_cast<uintptr_t>(context_->definitions[0]));
    reclass<ArmNotingDefinition>(context_->definitions[0]);
    ArmNotingDefinition::generated = 0;
    reclass<RecordingBranch>(branch);
    RecordingBranch::seen.clear();
    RecordingBranch::operandsHeld.clear();
    RecordingBranch::operandsRead.clear();
    GroupMemberRecord member;
    std::memset(&member, 0, sizeof member);
    currentGroupMember = &member;
    ordering_->orderAndGenerate(nullptr, context_.get(), nullptr);
    currentGroupMember = nullptr;
    ASSERT_EQ(1u, RecordingBranch::seen.size()) << "the exit code planted the branch once";
    EXPECT_EQ(RecordingBranch::operandsHeld[0], RecordingBranch::seen[0])
        << "the branch compares the registers that hold its operands";
    EXPECT_EQ(1u, RecordingBranch::operandsRead[0]) << "a group block reads ECX in place";
    EXPECT_EQ(1, ArmNotingDefinition::generated);
    EXPECT_TRUE(ArmNotingDefinition::afterBranch) << "the sunk definition is generated at its arm";
}

// ---- register definitions ----

class DefinitionTest : public ExpressionShapeTest {
protected:
    // A temporary of class c holding a value, as a generated operand.
    Expression* valueInTemporary(uint32_t c)
    {
        Expression* ecx = b().readRegister32(1, 2);
        Expression* edx = b().readRegister32(2, 2);
        Expression* v = b().makeAdd(2, ecx, edx);
        TraversalRecord* r = ordering_->allocateTraversalRecord();
        r->attach(0);
        r->remainingUses = 1;
        r->resultReg = m().allocateAbstractRegisterLite(FrontEndRegType(c));
        m().allocateResultRegisterLite(r->resultReg);
        v->traversalRecord = r;
        v->setRegisterClass(c);
        planted();
        return v;
    }
    codegen::RegDefinition* definition(uint32_t reg, Expression* value)
    {
        AbstractOperation* d = context_->createNode(E::RegDefinition);
        d->registerId = reg;
        d->operandCount = 1;
        d->operands[0] = value;
        d->setFlag(NodeFlag::RegisterDefinition);
        return reclass<codegen::RegDefinition>(d);
    }
};

TEST_F(DefinitionTest, DefinitionsStoreByTheWidthAndBankOfTheField)
{
    struct Row {
        uint32_t reg;
        uint32_t valueClass;
        std::vector<uint32_t> expected;
    } rows[] = {
        {0, 0, ORACLE_WORDS(defineEaxFromTemp)},
        {47, 0, ORACLE_WORDS(defineSlot47FromTemp)},
        {92, 0, ORACLE_WORDS(defineSlot92FromTemp)},
        {128, 1, ORACLE_WORDS(defineFp0FromFloat)},
    };
    for (const Row& row : rows) {
        m().reset();
        m().bindSubjectHomes();
        Expression* v = valueInTemporary(row.valueClass);
        const ARegID a = resultOf(v);
        EXPECT_EQ(2046u, definition(row.reg, v)->generateLite());
        EXPECT_EQ(row.expected, planted()) << row.reg;
        EXPECT_EQ(2046u, m().holderOf(a)) << "the value was consumed";
    }
}

TEST_F(DefinitionTest, AValueComputedIntoTheRegisterItselfNeedsNoCode)
{
    Expression* v = valueInTemporary(0);
    recordOf(v)->resultReg = 0;
    definition(0, v)->generateLite();
    EXPECT_TRUE(planted().empty());
    EXPECT_EQ(1, recordOf(v)->remainingUses) << "not consumed";
}

TEST_F(DefinitionTest, HeavyDefinitionsOutsideGroupBlocksStoreTheValue)
{
    Expression* v = valueInTemporary(0);
    definition(47, v)->generateHeavy();
    EXPECT_EQ(ORACLE_WORDS(defineSlot47FromTemp), planted());
    EXPECT_EQ(2046u, m().holderOf(47));
}

// Inside a group block with prologue loads, a reserved subject register keeps its target
// register and takes the value by a move; otherwise the value is stored into its field.
TEST_F(DefinitionTest, AReservedRegisterWithPrologueLoadsTakesTheValueByAMove)
{
    struct Row {
        uint32_t prologueLoads;
        bool reserve47;
        bool keptInRegister;
    } rows[] = {{1, true, true}, {1, false, false}, {0, true, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "prologue loads " << row.prologueLoads << ", reserved "
                                          << row.reserve47);
        m().reset();
        m().bindSubjectHomes();
        groupBlockCodeState = GroupBlockCodeState();
        startGroupBlock();
        if (row.reserve47) {
            groupBlockCodeState.reserved[0] = 47;
            groupBlockCodeState.reservedCount = 1;
        }
        prologueLoadsWord = row.prologueLoads;
        Expression* v = valueInTemporary(0);
        ASSERT_EQ(5u, m().allocateTargetRegisterHeavy(47, true, false, kNoRegister, true, kNoRegister));
        planted();
        EXPECT_EQ(2046u, definition(47, v)->generateHeavy());
        if (row.keptInRegister) {
            EXPECT_EQ(ORACLE_WORDS(copyValueIntoR5), planted());
            EXPECT_EQ(5u, m().holderOf(47));
            EXPECT_TRUE(m().isDirty(5));
        } else {
            EXPECT_EQ(ORACLE_WORDS(defineSlot47FromTemp), planted());
            EXPECT_EQ(2046u, m().holderOf(47)) << "its register copy is out of date";
        }
        EXPECT_EQ(0, recordOf(v)->remainingUses);
        prologueLoadsWord = 0;
    }
}

// ---- register reads ----

class RegisterReadTest : public ExpressionShapeTest {
protected:
    codegen::RegisterReadExpr* read(uint32_t reg, uint32_t dt, uint32_t size = kSize32)
    {
        Expression* e = b().readRegister(reg, dt, size);
        e->useCount = 1;
        codegen::RegisterReadExpr* r = reclass<codegen::RegisterReadExpr>(e);
        TraversalRecord* rec = ordering_->allocateTraversalRecord();
        rec->attach(0);
        rec->remainingUses = 1;
        r->traversalRecord = rec;
        return r;
    }
};

TEST_F(RegisterReadTest, TheLiteReadOfEaxCopiesItIntoAFreshTemporary)
{
    codegen::RegisterReadExpr* r = read(0, kPlainBits);
    EXPECT_EQ(182u, r->generateLite());
    EXPECT_EQ(ORACLE_WORDS(readEaxLite), planted());
}

TEST_F(RegisterReadTest, FieldsInNoRegisterAreLoadedFromTheirHomes)
{
    read(47, kPlainBits)->generateLite();
    read(92, kPlainBits, kSize64)->generateLite();
    codegen::RegisterReadExpr* fp = read(128, kDoubleFloat);
    fp->setRegisterClass(1);
    fp->generateLite();
    EXPECT_EQ(ORACLE_WORDS(readFieldsFromHomes), planted());
}

TEST_F(RegisterReadTest, HeavyOutsideGroupBlocksSharesAnUnwrittenRegister)
{
    codegen::RegisterReadExpr* ebx = read(3, kPlainBits);
    EXPECT_EQ(3u, ebx->generateHeavy());
    EXPECT_TRUE(planted().empty());
    b().setRegDef(3, b().makeConstant(0x12345678));
    EXPECT_GE(ebx->generateHeavy(), 182u);
    EXPECT_EQ(ORACLE_WORDS(readEbxCopy), planted());
}

TEST_F(RegisterReadTest, HeavyInAGroupBlockReadsSubjectRegistersInPlace)
{
    startGroupBlock();
    codegen::RegisterReadExpr* esi = read(6, kPlainBits);
    b().setRegDef(6, b().makeConstant(0x12345678));
    EXPECT_EQ(6u, esi->generateHeavy());
    m().allocateTargetRegisterHeavy(47, true, false, kNoRegister, true, kNoRegister);
    planted();
    EXPECT_EQ(47u, read(47, kPlainBits)->generateHeavy());
    ordering_->lateReadRegisters.append(47);
    EXPECT_GE(read(47, kPlainBits)->generateHeavy(), 182u) << "a late-read field is copied";
}

} // namespace

namespace {

class TestStore : public TwoOpStoreExpr {
public:
    void generate() override { ++generated; }
    static int generated;
};
int TestStore::generated = 0;

class MoreShapeTest : public IRGenerationFixture {
protected:
    ARegID resultOf(AbstractOperation* node) { return recordOf(node)->resultReg; }
    TraversalRecord* attach(AbstractOperation* node, uint16_t uses)
    {
        TraversalRecord* r = ordering_->allocateTraversalRecord();
        r->attach(0);
        r->remainingUses = uses;
        node->traversalRecord = r;
        return r;
    }
    int spillOneScratchValue(const char* policy);
};

// A definition that notes, as it generates, its value's register and target and the register
// of the value's first operand (kNoRegister once the value took it over).
class TargetNotingDefinition : public codegen::RegDefinition {
public:
    ARegID generateHeavy() override
    {
        const TraversalRecord* value = recordOf(operands[0]);
        valueReg = value->resultReg;
        target = value->resultTarget;
        firstOperandReg = recordOf(operands[0]->operands[0])->resultReg;
        return codegen::RegDefinition::generateHeavy();
    }
    static ARegID valueReg, target, firstOperandReg;
};
ARegID TargetNotingDefinition::valueReg, TargetNotingDefinition::target,
    TargetNotingDefinition::firstOperandReg;

// EIP := (ECX + EDX) ^ EIP in a group block, through the ordered driver: the xor reads EIP for
// the last time, so its result may go straight into EIP.
void buildEipUpdate(GenericExpressionInterfaceIRMkI& builder, IRContext& context)
{
    Expression* ecx = builder.readRegister32(1, 2);
    Expression* edx = builder.readRegister32(2, 2);
    Expression* t1 = builder.makeAdd(2, ecx, edx);
    Expression* eip = builder.readRegister32(47, 2);
    builder.setRegDef(47, builder.makeXor(2, t1, eip));
    reclass<TargetNotingDefinition>(context.definitions[47]);
    TargetNotingDefinition::valueReg = TargetNotingDefinition::target = kNoRegister;
    TargetNotingDefinition::firstOperandReg = kNoRegister;
}

TEST_F(MoreShapeTest, APreferredRegisterTakesTheResultEvenWhenAnOperandQualifies)
{
    useStartUpTranslationSettings();
    context_->settings.groupBlockInProgress = true;
    startGroupBlock();
    const TRegID eipRegister = m().allocateTargetRegisterHeavy(47, true, false, kNoRegister, true, kNoRegister);
    buildEipUpdate(b(), *context_);
    ordering_->orderAndGenerate(nullptr, context_.get(), nullptr);
    EXPECT_EQ(47u, TargetNotingDefinition::target) << "the driver targets the definition in place";
    EXPECT_EQ(47u, TargetNotingDefinition::valueReg);
    EXPECT_EQ(eipRegister, m().holderOf(47));
    EXPECT_TRUE(m().isDirty(eipRegister));
    const ARegID t1 = TargetNotingDefinition::firstOperandReg;
    EXPECT_GE(t1, 182u) << "t1 was read, not taken over";
    EXPECT_NE(kNoRegister, t1);
    EXPECT_EQ(2046u, m().holderOf(t1)) << "and released on its last use";
}

TEST_F(MoreShapeTest, AnUnmappedPreferredRegisterIsIgnored)
{
    useStartUpTranslationSettings();
    context_->settings.groupBlockInProgress = true;
    startGroupBlock();
    buildEipUpdate(b(), *context_);
    ordering_->orderAndGenerate(nullptr, context_.get(), nullptr);
    EXPECT_EQ(47u, TargetNotingDefinition::target) << "the driver still prefers EIP";
    EXPECT_GE(TargetNotingDefinition::valueReg, 182u) << "a temporary, as without a preferred register";
    EXPECT_EQ(kNoRegister, TargetNotingDefinition::firstOperandReg) << "the xor took t1's over";
}

TEST_F(MoreShapeTest, ConsumingASubjectRegisterResultOnlyCounts)
{
    Expression* eax = b().readRegister32(0, 2);
    TraversalRecord* r = attach(eax, 2);
    r->resultReg = 0;
    eax->consumeResult();
    eax->consumeResult();
    eax->consumeResult(); // one too many: never below zero
    EXPECT_EQ(0, r->remainingUses);
    EXPECT_EQ(24u, m().holderOf(0));

    const ARegID t = m().allocateAbstractRegisterLite(kFrontEndInteger32);
    m().allocateResultRegisterLite(t);
    Expression* value = b().makeConstant(0x123456);
    TraversalRecord* vr = attach(value, 2);
    vr->resultReg = t;
    value->consumeResult();
    EXPECT_EQ(3u, m().holderOf(t)) << "one reader left";
    value->consumeResult();
    EXPECT_EQ(2046u, m().holderOf(t));
}

TEST_F(MoreShapeTest, AStoreWithAnEmptySourceLinkOnlyGenerates)
{
    Expression* address = b().readRegister32(3, 2);
    Expression* value = b().readRegister32(1, 2);
    TestStore::generated = 0;
    TestStore* store = reclass<TestStore>(context_->createNode(ExpressionType::Store));
    store->operandCount = 2;
    store->operands[0] = address;
    store->operands[1] = value;
    store->setFlag(NodeFlag::RegisterDefinition);
    address->addUse();
    value->addUse();
    TraversalRecord* ar = attach(address, 1);
    TraversalRecord* vr = attach(value, 1);
    ar->resultReg = static_cast<AbstractOperation*>(address)->generateLite();
    vr->resultReg = static_cast<AbstractOperation*>(value)->generateLite();
    planted();
    EXPECT_EQ(2046u, store->generateLite());
    EXPECT_EQ(1, TestStore::generated);
    EXPECT_EQ(m().holderOf(ar->resultReg), 2046u) << "operands consumed";
    EXPECT_EQ(0, vr->remainingUses);
    EXPECT_TRUE(planted().empty());
}

// Fills the integer scratch bank with temporaries whose holders are read by the nodes
// still to come, all but the sixth; then asks for one more register with the spill policy set
// through the switch registry. Returns the index of the temporary that lost its register.
int MoreShapeTest::spillOneScratchValue(const char* policy)
{
    EXPECT_EQ(1, setSwitchInGroup(&codeGeneratorSwitchGroup, "SPILL_POLICY", policy,
                                  CONFIG_SOURCE_PROGRAM));
    std::vector<ARegID> temps;
    for (int i = 0; i < int(kIntegerScratchCount); ++i) {
        temps.push_back(m().allocateAbstractRegisterInPool(kFrontEndInteger32));
        m().allocateResultRegister(temps.back(), kNoRegister, kNoRegister);
    }
    m().clearPinned();
    std::vector<AbstractOperation*> holders;
    for (int i = 0; i < int(kIntegerScratchCount); ++i) {
        AbstractOperation* h = context_->createNode(ExpressionType::Constant);
        attach(h, 1)->resultReg = temps[i];
        holders.push_back(h);
    }
    AbstractOperation* current = context_->createNode(ExpressionType::Add);
    attach(current, 1);
    ordering_->output.current = ordering_->output.append(current);
    for (int first = 0; first < int(kIntegerScratchCount); first += 4) {
        AbstractOperation* user = context_->createNode(ExpressionType::Add);
        attach(user, 1);
        for (int i = first; i < first + 4 && i < int(kIntegerScratchCount); ++i)
            if (i != 5)
                user->operands[user->operandCount++] = static_cast<Expression*>(holders[i]);
        ordering_->output.append(user);
    }
    const ARegID fresh = m().allocateAbstractRegisterInPool(kFrontEndInteger32);
    const TRegID t = m().allocateResultRegister(fresh, kNoRegister, kNoRegister);
    EXPECT_EQ(t, m().holderOf(fresh));
    int spilled = -1;
    for (int i = 0; i < int(kIntegerScratchCount); ++i)
        if (m().holderOf(temps[i]) == kNoRegister) {
            EXPECT_EQ(-1, spilled) << "one value spilled";
            spilled = i;
        }
    ordering_->output.empty();
    SPILL_POLICY = 0;
    return spilled;
}

TEST_F(MoreShapeTest, TheFurthestUseVictimIsTheValueNobodyReadsNext)
{
    startGroupBlock();
    EXPECT_EQ(5, spillOneScratchValue("1"));
}

// The group-block path takes the furthest-use victim for any positive policy, the basic-block
// path only for 2; otherwise both spill the least recently used value, the first one made.
TEST_F(MoreShapeTest, TheSpillPolicyChoosesTheVictimPerPath)
{
    struct Row {
        bool groupBlock;
        const char* policy;
        int spilled;
    } rows[] = {
        {true, "0", 0}, {true, "1", 5}, {true, "2", 5}, {true, "-1", 0},
        {false, "0", 0}, {false, "1", 0}, {false, "2", 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.groupBlock ? "group block, policy " : "basic block, policy ") +
                     row.policy);
        groupBlockCodeState.inProgress = row.groupBlock ? 1 : 0;
        m().reset();
        m().bindSubjectHomes();
        EXPECT_EQ(row.spilled, spillOneScratchValue(row.policy));
    }
}

// Nobody but the program may set the spill policy: the file and the environment are refused.
TEST_F(MoreShapeTest, TheSpillPolicyIsTheProgramsOwn)
{
    for (ConfigSource source : {CONFIG_SOURCE_FILE, CONFIG_SOURCE_ENVIRONMENT}) {
        EXPECT_EQ(1, setSwitchInGroup(&codeGeneratorSwitchGroup, "SPILL_POLICY", "2", source));
        EXPECT_EQ(0u, SPILL_POLICY);
    }
    startGroupBlock();
    EXPECT_EQ(0, spillOneScratchValue("0")) << "least recently used after refused settings";
}

TEST_F(MoreShapeTest, TheOnlyQualifyingThirdOperandCarriesThePrimaryResult)
{
    static Expression* parts[3];
    class TestLods : public ThreeOpThreeResultExpr {
    public:
        Expression* getResult(uint32_t i) override { return parts[i]; }
        void generate() override {}
    };
    Expression* a = b().readRegister32(1, 2);
    Expression* c = b().readRegister32(2, 2);
    Expression* d = b().readRegister32(3, 2);
    attach(a, 2)->resultReg = a->generateLite(); // two readers: not a candidate
    attach(c, 1)->resultReg = 1;                 // a subject register: not a candidate
    attach(d, 1)->resultReg = d->generateLite();
    const ARegID dReg = resultOf(d);
    TestLods* node = reclass<TestLods>(context_->createNode(ExpressionType::StringLods));
    node->operandCount = 3;
    node->operands[0] = a;
    node->operands[1] = c;
    node->operands[2] = d;
    for (Expression*& p : parts) {
        p = reclass<TestPart>(context_->createNode(ExpressionType::ResultProjection));
        p->useCount = 1;
    }
    attach(node, 0);
    const uint32_t stampBefore = m().stampOf(m().holderOf(dReg));
    node->generateLite();
    EXPECT_EQ(dReg, parts[0]->aRegId);
    EXPECT_EQ(2046u, resultOf(d));
    EXPECT_GT(m().stampOf(m().holderOf(dReg)), m().stampOf(m().holderOf(resultOf(a))))
        << "allocated after operands 0 and 1";
    EXPECT_GT(m().stampOf(m().holderOf(dReg)), stampBefore);
    EXPECT_NE(2046u, parts[1]->aRegId);
    EXPECT_NE(2046u, parts[2]->aRegId);
}

} // namespace

namespace {

class ReadBitmapTest : public IRGenerationFixture {};

TEST_F(ReadBitmapTest, InAGroupBlockTheFirstUseMarksTheRegisterAndTheLastClearsIt)
{
    startGroupBlock();
    Expression* ebp = b().readRegister32(5, 2);
    std::memset(context_->readBeforeWritten, 0, sizeof context_->readBeforeWritten);
    ebp->addUse();
    EXPECT_TRUE(IRContext::testBit(context_->readBeforeWritten, 5));
    ebp->addUse();
    ebp->removeUse();
    EXPECT_TRUE(IRContext::testBit(context_->readBeforeWritten, 5));
    ebp->removeUse();
    EXPECT_FALSE(IRContext::testBit(context_->readBeforeWritten, 5));

    groupBlockCodeState.inProgress = 0;
    ebp->addUse();
    EXPECT_FALSE(IRContext::testBit(context_->readBeforeWritten, 5)) << "basic blocks keep no bitmap";
}

} // namespace

namespace {

class DefinitionLinkTest : public IRGenerationFixture {};

TEST_F(DefinitionLinkTest, ReplacingADefinitionsValueMovesTheUse)
{
    Expression* ecx = b().readRegister32(1, 2);
    Expression* edx = b().readRegister32(2, 2);
    AbstractOperation* node = context_->createNode(ExpressionType::RegDefinition);
    node->registerId = 47;
    codegen::RegDefinition* d = reclass<codegen::RegDefinition>(node);
    d->setDefinitionExpr(ecx);
    EXPECT_EQ(1, ecx->useCount);
    d->setDefinitionExpr(ecx);
    EXPECT_EQ(1, ecx->useCount) << "the same value keeps its one use";
    d->setDefinitionExpr(edx);
    EXPECT_EQ(0, ecx->useCount);
    EXPECT_EQ(1, edx->useCount);
    EXPECT_EQ(edx, d->getDefinitionExpr());
}

TEST_F(DefinitionLinkTest, ADefinitionLinkedToASuppressedOneConsumesItsValue)
{
    Expression* ecx = b().readRegister32(1, 2);
    AbstractOperation* kept = context_->createNode(ExpressionType::KeptRegDefinition);
    kept->registerId = 47;
    kept->operandCount = 1;
    kept->operands[0] = ecx;
    kept->setFlag(NodeFlag::SupersededPinned);
    reclass<codegen::SuppressedRegDefinition>(kept);
    TraversalRecord r;
    r.attach(0);
    r.remainingUses = 2;
    ecx->traversalRecord = &r;

    AbstractOperation* later = context_->createNode(ExpressionType::RetiredDefinitionHolder);
    later->registerId = 47;
    later->link = kept;
    codegen::SettledRegDefinition* settled = reclass<codegen::SettledRegDefinition>(later);
    EXPECT_EQ(2046u, settled->generateLite());
    EXPECT_EQ(1, r.remainingUses) << "the kept definition's value lost one use";
    EXPECT_TRUE(planted().empty());
}

} // namespace
