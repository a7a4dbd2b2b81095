// Test support: a fresh IR context behind the global builder, and a reference evaluator of
// what each node computes.
#ifndef HELIART_TESTS_UNIT_IR_IRTESTSUPPORT_H
#define HELIART_TESTS_UNIT_IR_IRTESTSUPPORT_H

#include "irConstructor/common/GenericExpressionInterface.h"
#include "irConstructor/common/IRNodeClasses.h"
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"
#include "ReferenceEvaluator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>
#include <map>
#include <memory>

// Gives a test an empty IR context and points the process-wide expression builder at it. SetUp
// creates the context, attaches the in-memory block directory and hands the context to the
// builder; tests then build nodes through the short helpers and inspect the context's lists.
// Because the builder is global, nodes can be built only between SetUp and TearDown, while its
// context pointer is set.
struct BasicBlock {
    uint32_t address;
    uint64_t modeKey;
    uint8_t flagByte;
    bool hasLinkRecord;
    uint64_t linkWord;
};

// A block directory that makes one block per (address, mode key).
class FakeBlockDirectory : public IRBlockDirectory {
public:
    BasicBlock* findOrCreateBlock(uint32_t address, uint64_t modeKey) override
    {
        // Indexing inserts an empty slot on first use, so a repeated address and mode key return
        // the same block. Holding blocks by unique_ptr keeps returned pointers valid for the life
        // of the directory.
        auto& slot = blocks_[{address, modeKey}];
        if (!slot)
            slot.reset(new BasicBlock{address, modeKey, 0, false, 0});
        return slot.get();
    }
    BasicBlock* getFlushBlock() override { return &flush; }
    // One byte holds either state, 2 or 4, so marking a block as a computed branch also ends its
    // being traced.
    bool isTraced(BasicBlock* block) override { return block->flagByte == 2; }
    bool endsInComputedBranch(BasicBlock* block) override { return block->flagByte == 4; }
    void markComputedBranch(BasicBlock* block) override { block->flagByte = 4; }
    void ensureLinkRecord(BasicBlock* block, uint64_t word) override
    {
        block->hasLinkRecord = true;
        block->linkWord = word;
    }

    BasicBlock flush{0xFFFFFFFF, 0, 0, false, 0};

private:
    std::map<std::pair<uint32_t, uint64_t>, std::unique_ptr<BasicBlock>> blocks_;
};

class IRTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        context.reset(new IRContext);
        context->blockDirectory = &directory;
        builder().irContext = context.get();
    }
    // The global builder outlives the fixture, so its pointer is cleared before the context is
    // destroyed.
    void TearDown() override { builder().irContext = nullptr; }

    static GenericExpressionInterfaceIRMkI& builder() { return expressionBuilder; }
    Expression* c(uint32_t value) { return builder().makeConstant(value); }
    Expression* reg(uint32_t id, uint32_t dt = kPlainBits, uint32_t size = kSize32)
    {
        return builder().readRegister(id, dt, size);
    }

    FakeBlockDirectory directory;
    std::unique_ptr<IRContext> context;
};

#endif
