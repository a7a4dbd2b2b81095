// Builds the block of an assembled x86 case with the real operations and runs its IR with the
// reference evaluator: registers and memory in, registers, memory and the exit out.
#ifndef HELIART_TESTS_X86FRONTEND_X86BLOCKHARNESS_H
#define HELIART_TESTS_X86FRONTEND_X86BLOCKHARNESS_H

#include "irConstructor/Sx86/FrontEndSwitches.h"
#include "irConstructor/Sx86/X86FrontEndNeighbours.h"
#include "irConstructor/Sx86/X86IRConstructor.h"
#include "irConstructor/Sx86/X86IRConstructorContext.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "subjectMachineStateManager/exceptions/common/ClassicRectificationTable.h"
#include "translationDataManager/common/BasicBlock.h"
#include "ReferenceEvaluator.h"
#include "X86CaseTable.h"
#include "X86DecoderTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

constexpr uint32_t kCaseStart = 0x08049000;

class HarnessDirectory : public IRBlockDirectory {
public:
    BasicBlock* findOrCreateBlock(uint32_t address, uint64_t modeKey) override
    {
        auto& slot = blocks_[{address, modeKey}];
        if (!slot)
            slot.reset(new char[8]);
        return reinterpret_cast<BasicBlock*>(slot.get());
    }
    BasicBlock* getFlushBlock() override { return reinterpret_cast<BasicBlock*>(flush_); }
    bool isTraced(BasicBlock*) override { return false; }
    bool endsInComputedBranch(BasicBlock*) override { return false; }
    void markComputedBranch(BasicBlock*) override {}
    void ensureLinkRecord(BasicBlock*, uint64_t) override {}

private:
    char flush_[8];
    std::map<std::pair<uint32_t, uint64_t>, std::unique_ptr<char[]>> blocks_;
};

// Every load stays in the block's memory list, so the evaluator sees them in program order.
// The precise points the front end marks are recorded through the installed rectification
// table, which the harness replaces for its lifetime.
class HarnessServices : public X86TranslationServices, public ClassicRectificationTable {
public:
    HarnessServices() : previous_(subjectRectificationTable) { subjectRectificationTable = this; }
    ~HarnessServices() override { subjectRectificationTable = previous_; }
    bool orderedLoads() override { return ordered; }
    // Off: loads are built as at the default precise level, held only by their users.
    bool ordered = true;
    bool subjectMemoryIsDirect() override { return direct; }
    bool direct = false;
    // The block's fault profile: the access kinds of the instruction at a subject address.
    uint32_t faultHistoryAt(uint32_t address) override
    {
        auto found = faultHistory.find(address);
        return found != faultHistory.end() ? found->second : 0;
    }
    std::map<uint32_t, uint32_t> faultHistory;
    void notePrecisePoint(SubjectExecutionState state) override { faultPoints.push_back(state.subjectAddress()); }
    std::vector<uint32_t> faultPoints;

private:
    SubjectRectificationTable* previous_;
};

class X86BlockHarness {
public:
    X86BlockHarness() { setFrontEndDefaultSwitchValues(); }
    ~X86BlockHarness()
    {
        expressionBuilder.irContext = nullptr;
        setFrontEndDefaultSwitchValues();
    }

    // Builds the block of the named case out of a generated case table.
    template <size_t N>
    bool build(const X86Case (&cases)[N], const uint8_t* bytes, const std::string& name, uint64_t word = 0,
               uint32_t startOffset = 0)
    {
        for (const X86Case& c : cases)
            if (name == c.name) {
                buildBytes(std::vector<uint8_t>(bytes + c.offset, bytes + c.offset + c.size), word, startOffset);
                return true;
            }
        ADD_FAILURE() << "no case " << name;
        return false;
    }

    // startOffset: where in the code the block begins (a block in the middle of an instruction
    // decodes from where its word says the instruction starts).
    void buildBytes(std::vector<uint8_t> code, uint64_t word = 0, uint32_t startOffset = 0)
    {
        ir.reset(new IRContext);
        ir->blockDirectory = &directory;
        ir->settings.groupBlockInProgress = groupBlock;
        ir->settings.fuseCompareBranches = fuseCompareBranches;
        if (registersKeptClean) {
            ir->settings.irModifierBB = true;
            ir->settings.irModifierGB = true;
        }
        expressionBuilder.irContext = ir.get();
        reader.reset(new ArrayCodeReader(kCaseStart, std::move(code)));
        context.reset(new X86IRConstructorContext);
        constructor.reset(new X86IRConstructor(context.get(), &host, &services, reader.get()));
        block.stateWord = word;
        context->buildBlock(nullptr, &block, kCaseStart + startOffset, ir.get(), nullptr);
    }

    // Runs the block's memory operations, then evaluates the final register values.
    void run()
    {
        eval.runMemoryOperations(ir->loadStores.items, ir->loadStores.count);
        ran = true;
    }
    uint32_t reg(uint32_t id)
    {
        if (!ran)
            run();
        Expression* value = ir->getPendingDefinitionValue(id);
        uint64_t v = value ? eval.evaluate(value) : eval.registers[id];
        EXPECT_FALSE(eval.unknownNodeSeen) << "node type " << int(eval.unknownType);
        return uint32_t(v);
    }
    uint32_t memory32(uint32_t address)
    {
        if (!ran)
            run();
        return uint32_t(eval.readMemory(address, 4));
    }
    // The exit's condition value (a conditional exit) or its computed target.
    uint32_t exitValue()
    {
        if (!ran)
            run();
        return uint32_t(eval.evaluate(context->exitExpression));
    }
    size_t countNodes(ExpressionType type) const
    {
        size_t n = 0;
        for (uint32_t i = 0; i < ir->loadStores.count; ++i)
            if (ir->loadStores.items[i] && ir->loadStores.items[i]->expressionType == type)
                ++n;
        return n;
    }

    // Built as a group member: the IR records what the block reads first and what it writes.
    bool groupBlock = false;
    // Built with the settings under which general registers are kept clean between blocks (the
    // builder then takes their reads as clean), as the translator's default run builds.
    bool registersKeptClean = false;
    // A compare and the branch on it made one node, as group members are built.
    bool fuseCompareBranches = false;
    HarnessDirectory directory;
    HarnessServices services;
    X86OperationTable host;
    std::unique_ptr<IRContext> ir;
    std::unique_ptr<ArrayCodeReader> reader;
    std::unique_ptr<X86IRConstructorContext> context;
    std::unique_ptr<X86IRConstructor> constructor;
    BasicBlock block{};
    ReferenceEvaluator eval;
    bool ran = false;
};

#endif
