// Small IR graphs built through the builder, generated, and run under a register block laid
// out as the real one: the x86 registers and fields afterwards are the expected ones.
#include "CodeGenCoreTestSupport.h"
#include "InterimBlockDriver.h"
#include "InterimNodeGenerate.h"

#include <cstring>

namespace {

typedef PpcInstructions P;

// The subject register block: 8375 bytes, 64-byte aligned, room for every temporary's home.
struct alignas(64) SubjectRegisterBlock {
    uint8_t bytes[8375];
    uint32_t slot(uint32_t id) const
    {
        uint32_t v;
        std::memcpy(&v, bytes + 4 * id, 4); // the host is big-endian, like the block
        return v;
    }
    void setSlot(uint32_t id, uint32_t v) { std::memcpy(bytes + 4 * id, &v, 4); }
};
static_assert(sizeof(SubjectRegisterBlock) >= 4 * kAbstractRegisterTableSize, "temporaries' homes fit");

class GeneratedBlockTest : public IRGenerationFixture {
protected:
    void SetUp() override
    {
        IRGenerationFixture::SetUp();
        ASSERT_TRUE(memory_.map(kCodeBytes));
        const TargetAddress base = reinterpret_cast<TargetAddress>(memory_.base());
        buffer_.init(base, base + kCodeBytes);
        backEnd_.installCodeBuffer(&buffer_);
        std::memset(&block_, 0xA5, sizeof block_);
        const uint32_t initial[8] = {0x11111111, 0x00000022, 0x80000033, 0x00001044,
                                     0x00BFF000, 0x00BFF100, 0x12340000, 0xFEDCBA98};
        for (uint32_t i = 0; i < 8; ++i)
            block_.setSlot(i, initial[i]);
        block_.setSlot(47, 0x08048000);
    }

    // Wraps the block's code: callee-saved registers kept, r12 the register block, EAX..EDI
    // loaded into r24..r31 and stored back afterwards.
    void generateAndRun(bool heavy, bool groupBlock = false)
    {
        const TargetAddress entry = backEnd_.getCurrentAddress();
        const Gpr r1(1), r12(12);
        backEnd_.emit(P::addi(r1, r1, -160));
        for (uint32_t r = 14; r < 32; ++r)
            backEnd_.emit(P::std_(Gpr(r), int32_t(8 * (r - 14)), r1));
        backEnd_.emit(P::mr(r12, Gpr(3)));
        for (uint32_t i = 0; i < 8; ++i)
            backEnd_.emit(P::lwz(Gpr(24 + i), int32_t(4 * i), r12));

        m().reset();
        m().bindSubjectHomes();
        codeGenInterim::groupBlock.inProgress = groupBlock;
        interimPlaceGeneratedClasses(*context_);
        interimGenerateBlock(*context_, heavy);
        // Fields left newer in registers than in their homes go home at the block's end.
        m().flushSubjectRegisters();
        codeGenInterim::groupBlock.inProgress = 0;

        for (uint32_t i = 0; i < 8; ++i)
            backEnd_.emit(P::stw(Gpr(24 + i), int32_t(4 * i), r12));
        for (uint32_t r = 14; r < 32; ++r)
            backEnd_.emit(P::ld(Gpr(r), int32_t(8 * (r - 14)), r1));
        backEnd_.emit(P::addi(r1, r1, 160));
        backEnd_.emit(P::blr());
        ASSERT_TRUE(buffer_.ok());
        ASSERT_EQ(0u, genController->failureCode);
        backEnd_.flushTargetCode(entry, backEnd_.getCurrentAddress() - entry);
        FunctionDescriptor d = ExecutableMemory::descriptorFor(reinterpret_cast<const void*>(entry));
        // The call reads the descriptor behind the compiler's back: keep its stores.
        __asm__ volatile("" : : "r"(&d) : "memory");
        callableFrom<void (*)(SubjectRegisterBlock*)>(&d)(&block_);
    }

    Expression* read(uint32_t id) { return b().readRegister32(id, kPlainBits); }

    static constexpr size_t kCodeBytes = 1 << 16;
    ExecutableMemory memory_;
    SubjectRegisterBlock block_;
};

// EAX := EBX + ECX; ESI := EAX + 5; EIP := EBX - ECX; EDX := 0x12345678; EDI := 7;
// field 50 := EAX ^ EDX (values at block entry).
void buildArithmeticBlock(GenericExpressionInterfaceIRMkI& b)
{
    Expression* eax = b.readRegister32(0, kPlainBits);
    Expression* ecx = b.readRegister32(1, kPlainBits);
    Expression* edx = b.readRegister32(2, kPlainBits);
    Expression* ebx = b.readRegister32(3, kPlainBits);
    Expression* sum = b.makeAdd(kPlainBits, ebx, ecx);
    Expression* plus5 = b.makeAddImmediate(kPlainBits, eax, 5);
    Expression* difference = b.makeSubtract(kPlainBits, ebx, ecx);
    Expression* mixed = b.makeXor(kPlainBits, eax, edx);
    b.setRegDef(0, sum);
    b.setRegDef(6, plus5);
    b.setRegDef(47, difference);
    b.setRegDef(2, b.makeConstant(0x12345678));
    b.setRegDef(7, b.makeConstant(7));
    b.setRegDef(50, mixed);
}

void expectArithmeticResults(const SubjectRegisterBlock& r)
{
    EXPECT_EQ(0x00001044u + 0x22u, r.slot(0));
    EXPECT_EQ(0x00000022u, r.slot(1));
    EXPECT_EQ(0x12345678u, r.slot(2));
    EXPECT_EQ(0x00001044u, r.slot(3));
    EXPECT_EQ(0x00BFF000u, r.slot(4));
    EXPECT_EQ(0x00BFF100u, r.slot(5));
    EXPECT_EQ(0x11111111u + 5, r.slot(6));
    EXPECT_EQ(7u, r.slot(7));
    EXPECT_EQ(0x00001044u - 0x22u, r.slot(47));
    EXPECT_EQ(0x11111111u ^ 0x80000033u, r.slot(50));
}

TEST_F(GeneratedBlockTest, ABasicBlockOfArithmeticRunsLite)
{
    buildArithmeticBlock(b());
    generateAndRun(false);
    expectArithmeticResults(block_);
}

TEST_F(GeneratedBlockTest, TheSameBlockRunsThroughTheHeavyEntryPoints)
{
    buildArithmeticBlock(b());
    generateAndRun(true);
    expectArithmeticResults(block_);
}

// Inside a group block the reads share the x86 registers and the Heavy allocator's hint
// lists hand out registers; the results are the same.
TEST_F(GeneratedBlockTest, TheSameBlockRunsAsAGroupBlockMember)
{
    context_->settings.groupBlockInProgress = true;
    context_->resetForBlock();
    buildArithmeticBlock(b());
    generateAndRun(true, true);
    expectArithmeticResults(block_);
}

// fp0 := fp0 + fp1 + fp2, and fp3 := fp1: floating registers, fills with lfd and stores with stfd.
TEST_F(GeneratedBlockTest, FloatingFieldsAreAddedInFloatingRegisters)
{
    const double inputs[3] = {1.5, -0.25, 1024.0};
    for (int i = 0; i < 3; ++i)
        std::memcpy(block_.bytes + 4 * (128 + 4 * i), &inputs[i], 8);
    Expression* fp0 = b().readRegister(128, kDoubleFloat, kSize64);
    Expression* fp1 = b().readRegister(132, kDoubleFloat, kSize64);
    Expression* fp2 = b().readRegister(136, kDoubleFloat, kSize64);
    Expression* sum = b().makeFloatAdd(kDoubleFloat, b().makeFloatAdd(kDoubleFloat, fp0, fp1), fp2);
    b().setRegDef(128, sum);
    b().setRegDef(140, fp1);
    generateAndRun(false);
    double out[2];
    std::memcpy(&out[0], block_.bytes + 4 * 128, 8);
    std::memcpy(&out[1], block_.bytes + 4 * 140, 8);
    EXPECT_EQ(1.5 - 0.25 + 1024.0, out[0]);
    EXPECT_EQ(-0.25, out[1]);
    EXPECT_EQ(0x00001044u, block_.slot(3));
}

// Twenty values live at once: more than the fourteen scratch registers, so temporaries are
// spilled to their homes and filled again.
TEST_F(GeneratedBlockTest, ValuesSpilledUnderPressureComeBackIntact)
{
    for (int mode = 0; mode < 3; ++mode) {
        const bool heavy = mode > 0, groupBlock = mode == 2;
        SCOPED_TRACE(mode == 0 ? "lite" : mode == 1 ? "heavy" : "group block");
        context_.reset(new IRContext);
        context_->settings.groupBlockInProgress = groupBlock;
        context_->resetForBlock();
        expressionBuilder.irContext = context_.get();
        ordering_->resetRecordPool();
        Expression* ebx = read(3);
        Expression* esi = read(6);
        std::vector<Expression*> values;
        for (uint32_t i = 0; i < 20; ++i)
            values.push_back(b().makeAddImmediate(kPlainBits, i % 2 ? esi : ebx, i + 1));
        Expression* acc = values[19];
        for (int i = 18; i >= 0; --i)
            acc = b().makeXor(kPlainBits, acc, values[i]);
        b().setRegDef(0, acc);
        b().setRegDef(47, values[0]);
        block_.setSlot(3, 0x00001044);
        block_.setSlot(6, 0x12340000);
        generateAndRun(heavy, groupBlock);
        uint32_t expected = 0;
        for (uint32_t i = 0; i < 20; ++i)
            expected ^= (i % 2 ? 0x12340000u : 0x00001044u) + i + 1;
        EXPECT_EQ(expected, block_.slot(0));
        EXPECT_EQ(0x00001045u, block_.slot(47));
        EXPECT_EQ(0x00001044u, block_.slot(3));
    }
}

} // namespace
