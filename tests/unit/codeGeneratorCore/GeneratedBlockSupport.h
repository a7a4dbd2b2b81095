// A register block laid out as the real one, and a fixture that wraps generated IR in a
// callable prologue and epilogue and runs it under it.
#ifndef HELIART_TESTS_UNIT_CODEGENERATORCORE_GENERATEDBLOCKSUPPORT_H
#define HELIART_TESTS_UNIT_CODEGENERATORCORE_GENERATEDBLOCKSUPPORT_H

#include "CodeGenCoreTestSupport.h"
#include "SignalRaiseRecorder.h"

#include <cstring>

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
    uint64_t slot64(uint32_t id) const
    {
        uint64_t v;
        std::memcpy(&v, bytes + 4 * id, 8);
        return v;
    }
    void setSlot64(uint32_t id, uint64_t v) { std::memcpy(bytes + 4 * id, &v, 8); }
};
static_assert(sizeof(SubjectRegisterBlock) >= 4 * kAbstractRegisterTableSize, "temporaries' homes fit");

typedef PpcInstructions P;

class GeneratedBlockFixture : public IRGenerationFixture {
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
        const TargetAddress entry = plantPrologue();
        m().reset();
        m().bindSubjectHomes();
        groupBlockCodeState.inProgress = groupBlock;
        generateThroughDriver(heavy);
        // Fields left newer in registers than in their homes go home at the block's end.
        m().flushSubjectRegisters();
        groupBlockCodeState.inProgress = 0;
        plantEpilogue(false);
        run(entry);
    }

    // The block's IR through the block driver of basic blocks (heavy: the ordered one).
    void generateThroughDriver(bool heavy)
    {
        // The tests build IR in the form the node classes generate: the IR modifier's
        // lowerings, some into classes other families provide, stay out of the way.
        const bool modifyBasic = IR_MODIFIER_BB, modifyGroup = IR_MODIFIER_GB;
        IR_MODIFIER_BB = IR_MODIFIER_GB = false;
        if (heavy)
            traversalOrdering->orderAndGenerate(nullptr, context_.get(), nullptr);
        else
            traversalOrdering->generateInBuildOrder(nullptr, context_.get(), nullptr);
        IR_MODIFIER_BB = modifyBasic;
        IR_MODIFIER_GB = modifyGroup;
    }

    // Callee-saved registers kept, r12 the register block, EAX..EDI loaded into r24..r31.
    TargetAddress plantPrologue()
    {
        const TargetAddress entry = backEnd_.getCurrentAddress();
        const Gpr r1(1), r12(12);
        backEnd_.emit(P::addi(r1, r1, -160));
        for (uint32_t r = 14; r < 32; ++r)
            backEnd_.emit(P::std_(Gpr(r), int32_t(8 * (r - 14)), r1));
        backEnd_.emit(P::mr(r12, Gpr(3)));
        backEnd_.emit(P::li(Gpr(ppcreg::kHeldDisplacement), ppcreg::kHeldDisplacementValue));
        for (uint32_t i = 0; i < 8; ++i)
            backEnd_.emit(P::lwz(Gpr(24 + i), int32_t(4 * i), r12));
        return entry;
    }

    // EAX..EDI stored back, the saved registers restored, back to the caller; with recordR3 the
    // block pointer an exit left in r3 goes to slot kExitSlot first.
    TargetAddress plantEpilogue(bool recordR3)
    {
        const TargetAddress at = backEnd_.getCurrentAddress();
        const Gpr r1(1), r12(12);
        if (recordR3)
            backEnd_.emit(P::std_(Gpr(3), int32_t(4 * kExitSlot), r12));
        for (uint32_t i = 0; i < 8; ++i)
            backEnd_.emit(P::stw(Gpr(24 + i), int32_t(4 * i), r12));
        for (uint32_t r = 14; r < 32; ++r)
            backEnd_.emit(P::ld(Gpr(r), int32_t(8 * (r - 14)), r1));
        backEnd_.emit(P::addi(r1, r1, 160));
        backEnd_.emit(P::blr());
        return at;
    }

    void run(TargetAddress entry)
    {
        backEnd_.S_link();
        ASSERT_TRUE(buffer_.ok());
        ASSERT_EQ(0u, genControllerRecord->failureCode);
        backEnd_.flushTargetCode(entry, backEnd_.getCurrentAddress() - entry);
        FunctionDescriptor d = ExecutableMemory::descriptorFor(reinterpret_cast<const void*>(entry));
        // The call reads the descriptor behind the compiler's back: keep its stores.
        __asm__ volatile("" : : "r"(&d) : "memory");
        installSignalRaiseRecorder();
        runCatchingRaises(callableFrom<void (*)(SubjectRegisterBlock*)>(&d), &block_);
    }

    static constexpr uint32_t kExitSlot = 60;

    Expression* read(uint32_t id) { return b().readRegister32(id, kPlainBits); }

    static constexpr size_t kCodeBytes = 1 << 16;
    ExecutableMemory memory_;
    SubjectRegisterBlock block_;
};


#endif
