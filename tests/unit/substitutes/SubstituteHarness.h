// Runs a substitute the way translated code does: a planted block stores EAX..EDI into the
// thread's register block, calls the substitute with the thread and the block, reloads them
// and exits to a successor that records r24..r31. Raises go to a recording mechanism.
#ifndef HELIART_TESTS_UNIT_SUBSTITUTES_SUBSTITUTEHARNESS_H
#define HELIART_TESTS_UNIT_SUBSTITUTES_SUBSTITUTEHARNESS_H

#include "CallHarness.h"

#include "irConstructor/Sx86/X86DataManagement.h"
#include "irConstructor/Sx86/X86SubstituteFunctions.h"
#include "subjectMachineStateManager/common/SubjectExecutionState.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadLockAccess.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "translationDataManager/common/BasicBlock.h"

#include <signal.h>
#include <string.h>

#include <vector>

// Every raise with the thread's defer flag and EAX and EDX as they stood at that moment; with
// `deliver` the raise ends as a delivery to a subject handler does, never returning.
class RecordingMechanism : public ExceptionMechanism {
public:
    struct Raise {
        siginfo_t info;
        SubjectExecutionState state;
        uint8_t inTranslator;
        uint32_t eax, edx;
    };

    void handleSignal(ThreadContext*, siginfo_t*, ExceptionState*) override {}
    void deliverHostSignal(siginfo_t*, ExceptionState*, ThreadContext*) override {}
    int deliverSignal(siginfo_t*, ExceptionState*, ThreadContext*) override { return 0; }
    void restartRunLoop(ThreadContext*, SubjectExecutionState) override {}
    void handleInterrupt(SubjectExecutionState, ThreadContext*) override {}
    void raiseSubjectSignal(ThreadContext* t, siginfo_t* info, SubjectExecutionState state) override
    {
        raises.push_back(Raise{*info, state, t->inTranslator, t->getRegister(REG_EAX), t->getRegister(REG_EDX)});
        if (deliver)
            std::longjmp(raiseResumePoint(), 1);
    }

    std::vector<Raise> raises;
    bool deliver = true;
};

class SubstituteFixture : public CallHarnessFixture {
public:
    static constexpr uint32_t kInstructionAt = 0x08049010;
    static constexpr uint64_t kStateWord = 0x20;
    typedef void (*PlantedBlock)(uint32_t*, void*, CallHarnessResult*);

protected:

    void SetUp() override
    {
        CallHarnessFixture::SetUp();
        installThreadLockAccess();
        thread_.allocateRegisterBlock();
        thread_.signalActions = nullptr;
        thread_.inTranslator = 0;
        thread_.signalPending = 0;
        thread_.heldLockCount = 0;
        thread_.queuedHostSignals = nullptr;
        thread_.tid = uint32_t(getpid());
        for (uint32_t id = 0; id < 8; ++id)
            X86DataManagement::setRegister(&thread_, RegisterID(id), registerBlock_[id]);
        X86DataManagement::setRegister(&thread_, REG_EIP, kInstructionAt);
        X86DataManagement::setFlagsWord(&thread_, kStateWord);
        memset(blockBytes_, 0, sizeof blockBytes_);
        memset(successorBytes_, 0, sizeof successorBytes_);
        previous_ = exceptionMechanism;
        exceptionMechanism = &mechanism_;
    }
    void TearDown() override
    {
        exceptionMechanism = previous_;
        CallHarnessFixture::TearDown();
    }

    void set(RegisterID id, uint32_t value) { X86DataManagement::setRegister(&thread_, id, value); }
    uint32_t get(RegisterID id) { return thread_.getRegister(id); }

    // Plants entry, queued call and exit once; later calls run the same code again.
    void plant(SubstituteRoutine substitute)
    {
        plantEntry();
        backEnd_.queueHelperCall(reinterpret_cast<uint64_t>(substitute), reinterpret_cast<uint64_t>(block()));
        BasicBlock* successor = reinterpret_cast<BasicBlock*>(successorBytes_);
        backEnd_.plantExitToBlock(successor);
        successor->targetCodePtr = plantExit();
        backEnd_.S_link();
        ASSERT_TRUE(buffer_.ok());
        backEnd_.flushTargetCode(entry_, backEnd_.getCurrentAddress() - entry_);
        descriptor_ = ExecutableMemory::descriptorFor(reinterpret_cast<const void*>(entry_));
    }

    PlantedBlock planted() { return callableFrom<PlantedBlock>(&descriptor_); }

    // Runs the block for `thread`; false when a raise ended it.
    static bool runFor(PlantedBlock code, ThreadContext* thread, CallHarnessResult* result)
    {
        volatile bool finished = false;
        if (setjmp(raiseResumePoint()) == 0) {
            code(thread->registerBlock, thread, result);
            finished = true;
        }
        return finished;
    }

    // Plants the substitute's block and runs it once for the fixture's thread.
    bool runSubstitute(SubstituteRoutine substitute)
    {
        plant(substitute);
        result_ = CallHarnessResult{};
        return runFor(planted(), &thread_, &result_);
    }

    // EAX..EDI as generated code reloaded them after the call.
    uint32_t reloaded(RegisterID id) const { return uint32_t(result_.homes[id]); }

    BasicBlock* block() { return reinterpret_cast<BasicBlock*>(blockBytes_); }

    ThreadContext thread_{false};
    RecordingMechanism mechanism_;
    CallHarnessResult result_ = {};
    FunctionDescriptor descriptor_ = {};

private:
    ExceptionMechanism* previous_ = nullptr;
    alignas(64) unsigned char blockBytes_[sizeof(BasicBlock)];
    alignas(64) unsigned char successorBytes_[sizeof(BasicBlock)];
};

#endif
