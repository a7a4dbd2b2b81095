// Runs planted code with the registers generated code expects: r12 the subject register block,
// r4 the thread context, EAX..EDI in r24..r31; afterwards r3, r4, r12 and r24..r31 are kept.
#ifndef HELIART_TESTS_UNIT_CODEGENERATORCORE_CALLHARNESS_H
#define HELIART_TESTS_UNIT_CODEGENERATORCORE_CALLHARNESS_H

#include "CodeGenCoreTestSupport.h"
#include "SignalRaiseRecorder.h"

// What the code left in registers when it reached the harness's end.
struct CallHarnessResult {
    uint64_t r3, r4, r12;
    uint64_t homes[8]; // r24..r31
};

class CallHarnessFixture : public RegisterManagerFixture {
protected:
    typedef PpcInstructions P;
    static constexpr int32_t kFrame = 400, kSaved = 160, kResultPointer = 320;

    void SetUp() override
    {
        RegisterManagerFixture::SetUp();
        ASSERT_TRUE(memory_.map(kCodeBytes));
        const TargetAddress base = reinterpret_cast<TargetAddress>(memory_.base());
        buffer_.init(base, base + kCodeBytes);
        backEnd_.installCodeBuffer(&buffer_);
        for (uint32_t i = 0; i < 64; ++i)
            registerBlock_[i] = 0;
        const uint32_t homes[8] = {0x11111111, 0x22, 0x33000033, 0x4444, 0x00BFF000, 0x00BFF100, 0x12340000, 0x7EDCBA98};
        for (uint32_t i = 0; i < 8; ++i)
            registerBlock_[i] = homes[i];
        installSignalRaiseRecorder();
        signalRaiseLog() = SignalRaiseLog();
    }

    // Prologue: keeps the caller's state, then sets r12, r4 and r24..r31 as the glue does.
    TargetAddress plantEntry()
    {
        const Gpr r0(0), r1(1), r3(3), r5(5), r12(12);
        entry_ = backEnd_.getCurrentAddress();
        backEnd_.emit(P::mflr(r0));
        backEnd_.emit(P::std_(r0, 16, r1));
        backEnd_.emit(P::stdu(r1, -kFrame, r1));
        for (uint32_t r = 14; r < 32; ++r)
            backEnd_.emit(P::std_(Gpr(r), kSaved + int32_t(8 * (r - 14)), r1));
        backEnd_.emit(P::std_(r5, kResultPointer, r1));
        backEnd_.emit(P::mr(r12, r3));
        backEnd_.emit(P::li(Gpr(ppcreg::kHeldDisplacement), ppcreg::kHeldDisplacementValue));
        for (uint32_t i = 0; i < 8; ++i)
            backEnd_.emit(P::lwz(Gpr(24 + i), int32_t(4 * i), r12));
        return entry_;
    }

    // Epilogue: records the registers and returns to the caller.
    TargetAddress plantExit()
    {
        const Gpr r0(0), r1(1), r11(11);
        const TargetAddress at = backEnd_.getCurrentAddress();
        backEnd_.emit(P::ld(r11, kResultPointer, r1));
        backEnd_.emit(P::std_(Gpr(3), 0, r11));
        backEnd_.emit(P::std_(Gpr(4), 8, r11));
        backEnd_.emit(P::std_(Gpr(12), 16, r11));
        for (uint32_t i = 0; i < 8; ++i)
            backEnd_.emit(P::std_(Gpr(24 + i), 24 + int32_t(8 * i), r11));
        for (uint32_t r = 14; r < 32; ++r)
            backEnd_.emit(P::ld(Gpr(r), kSaved + int32_t(8 * (r - 14)), r1));
        backEnd_.emit(P::addi(r1, r1, kFrame));
        backEnd_.emit(P::ld(r0, 16, r1));
        backEnd_.emit(P::mtlr(r0));
        backEnd_.emit(P::blr());
        return at;
    }

    // Runs from the entry; a signal raise comes back here too.
    CallHarnessResult run(void* thread)
    {
        backEnd_.S_link();
        EXPECT_TRUE(buffer_.ok());
        backEnd_.flushTargetCode(entry_, backEnd_.getCurrentAddress() - entry_);
        return runAgain(thread);
    }
    // Runs the code linked by the last run again, as it is now.
    CallHarnessResult runAgain(void* thread)
    {
        FunctionDescriptor d = ExecutableMemory::descriptorFor(reinterpret_cast<const void*>(entry_));
        CallHarnessResult result = {};
        runCatchingRaises(callableFrom<void (*)(uint32_t*, void*, CallHarnessResult*)>(&d),
                          registerBlock_, thread, &result);
        return result;
    }

    static constexpr size_t kCodeBytes = 1 << 16;
    ExecutableMemory memory_;
    TargetAddress entry_ = 0;
    alignas(8) uint32_t registerBlock_[64];
};

#endif
