// A thread whose interpreter only counts: each call is one run of the block, entered in the
// execution-count cache as the x86 interpreter would, and hands back the block itself.
#ifndef HELIART_TESTS_RUNLOOP_RUNLOOPTESTSUPPORT_H
#define HELIART_TESTS_RUNLOOP_RUNLOOPTESTSUPPORT_H

#include "interpreter/Sx86/X86Interpreter.h"
#include "runLoop/loop/BlockTranslationSteps.h"
#include "translationDataManager/common/SubjectCodeManager.h"

#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <vector>

class CountingInterpreter : public X86Interpreter {
public:
    explicit CountingInterpreter(ThreadContext* owner) : X86Interpreter(owner) {}
    bool shouldInterpret() override { return interpretFirst; }
    BasicBlock* interpretBlock(uint32_t address, uint64_t* blockTag) override;

    bool interpretFirst = true;
    uint32_t runs = 0;
    uint32_t lastAddress = 0;
    // When set, the next run restarts the thread's loop at this address instead.
    uint32_t resumeTo = 0;
};

// One partition for the whole space, or none while `refuse` is set.
class RefusingCodeManager : public SinglePartitionCodeManager {
public:
    Partition* acquirePartition(uint32_t address) override
    {
        return refuse ? nullptr : SinglePartitionCodeManager::acquirePartition(address);
    }
    bool refuse = false;
};

// Translation without a front end: each translation counts, and its code is the words that
// `body` gives for the block (by default a return to the dispatcher with the block in r3).
class CountingTranslationSteps : public BlockTranslationSteps {
public:
    IRContext* irContext() override { return nullptr; }
    uint32_t instructionLimit() override { return limit_; }
    void setInstructionLimit(uint32_t limit) override { limit_ = limit; }
    void buildIR(ThreadContext* t, uint32_t, BasicBlock* block, IRContext*,
                 X86CodeRecorder*) override
    {
        ++translations;
        if (decode)
            decode(t, block);
    }
    IRBlockOptimiser* newOptimiser(IRContext*) override { return nullptr; }
    void releaseOptimisers() override {}
    void installCodeBuffer(TargetCodeBuffer* buffer) override { buffer_ = buffer; }
    void beginFaultRecords(TargetAddress, BasicBlock*) override {}
    void generateCode(BasicBlock* block, IRBlockOptimiser*) override;
    void writeFaultData(TargetCodeBuffer*, BasicBlock*) override {}
    bool suitableForGroupBlocks(IRContext*) override { return false; }
    void cleanUpAttempt(IRContext*) override {}

    uint32_t translations = 0;
    std::function<std::vector<uint32_t>(BasicBlock*)> body;
    // What the front end does besides building the IR (keeping the subject bytes, say).
    std::function<void(ThreadContext*, BasicBlock*)> decode;

private:
    uint32_t limit_ = 200;
    TargetCodeBuffer* buffer_ = nullptr;
};

class RunLoopTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The partition's block for the address, in state word 0.
    BasicBlock* blockAt(uint32_t address);
    // A thread context of the calling thread with a counting interpreter.
    static ThreadContext* preparedThread();

    ThreadContext* thread = nullptr;
    CountingInterpreter* counting = nullptr;
    CountingTranslationSteps translation;
    RefusingCodeManager* manager = nullptr;
};

// Adds one run of the address to the execution-count cache.
void countOneRun(uint32_t address);

#endif
