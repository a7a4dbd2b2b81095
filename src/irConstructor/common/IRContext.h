// IRContext: the store behind the expression builder for the block being translated.
#ifndef HELIART_IRCONSTRUCTOR_COMMON_IRCONTEXT_H
#define HELIART_IRCONSTRUCTOR_COMMON_IRCONTEXT_H

#include "irConstructor/common/ConstantCache.h"
#include "irConstructor/common/IRNeighbours.h"
#include "irConstructor/common/IRNode.h"
#include "irConstructor/common/IRNodeArray.h"
#include "irConstructor/common/IRNodePool.h"
#include "irConstructor/common/IRPooledList.h"
#include "irConstructor/common/MemoryOperationList.h"
#include "irConstructor/common/ValueNumberTable.h"

#include <cstdint>

constexpr uint32_t kRegisterIdCount = 182;
constexpr uint32_t kRegisterBitmapWords = 6;
constexpr uint32_t kListedRegisterCapacity = 20;

class ThreadContext;

// A routine that generated code calls with the thread and the block just before the block's
// exit (a run-time substitute, the system-call entry).
using BlockHelperRoutine = void (*)(ThreadContext*, BasicBlock*);

// The global 16-bit creation counter of nodes; reset to 0 for every block.
extern uint16_t irNodeSerialCounter;

// Receives the live register definitions of a block.
class IRNodeVisitor {
public:
    virtual ~IRNodeVisitor() = default;
    virtual void append(AbstractOperation* node) = 0;
};

// Every load, store and other memory operation of the block in program order; an entry is
// null once its operation is deleted.
struct LoadStoreArray {
    static constexpr uint32_t kGrowth = 175;
    AbstractOperation** items = nullptr;
    uint32_t count = 0;
    uint32_t capacity = 0;
};

class IRContext {
public:
    // Bit of flagWord: the block may become a group-block member (its countdown returns early).
    static constexpr uint32_t kPossibleGroupMember = 1u << 31;

    IRContext();
    ~IRContext();
    IRContext(const IRContext&) = delete;
    IRContext& operator=(const IRContext&) = delete;

    // ---- nodes ----
    void* allocateNode(size_t size) { return nodePool.allocateNode(size); }
    // A node of the class of type, initialised as every builder does: sizeType 6,
    // destinationType 2, no operands or uses, flags 32-63 clear, index 0xFFFF, the next serial.
    AbstractOperation* createNode(ExpressionType type);

    // ---- memory operations ----
    void appendLoadStore(AbstractOperation* node);
    void addLoadStoreItem(AbstractOperation* node);
    void replaceLoadStoreItem(uint32_t position, AbstractOperation* node);

    // ---- exits ----
    AbstractSuccessor* allocateExitNode(BasicBlock* block);
    AbstractSuccessor* allocateDirectExit(BasicBlock* block, uint32_t subjectAddress,
                                          uint64_t modeKey);
    AbstractSuccessor* allocateComputedExit(BasicBlock* block, Expression* target, uint64_t word);
    AbstractSuccessor* allocateExitForTarget(BasicBlock* block, Expression* target,
                                             uint64_t modeKey);
    void installBranchExit(BasicBlock* block, AbstractBranch* branch);

    // ---- register definitions ----
    Expression* getPendingDefinitionValue(uint32_t reg);
    void retireRegisterDefinition(uint32_t reg);
    void markRegisterWritten(uint32_t reg);
    void markRegisterUnwritten(uint32_t reg);
    void flushDefinitionsInMask(const uint32_t mask[kRegisterBitmapWords]);
    void pinRegisterDefinitions();
    void visitFlaggedNodes(IRNodeVisitor& visitor);
    static AbstractOperation* getValueSource(AbstractOperation* node);

    // ---- lifecycle ----
    void resetForBlock();
    void releaseBlockMemory();
    // Nulls the reads and definitions of the ids the block used.
    void clearUsedRegisterIds();

    bool frontEndPairs(uint32_t reg, bool firstHalf);
    static bool testBit(const uint32_t* bitmap, uint32_t reg)
    {
        return (bitmap[reg >> 5] >> (reg & 31)) & 1;
    }
    static void setBit(uint32_t* bitmap, uint32_t reg) { bitmap[reg >> 5] |= 1u << (reg & 31); }
    static void clearBit(uint32_t* bitmap, uint32_t reg) { bitmap[reg >> 5] &= ~(1u << (reg & 31)); }

    // A register's read or definition of the block: stored through these, so that the next
    // block's reset clears only the ids the block used.
    void setRegisterRead(uint32_t reg, Expression* read)
    {
        registerReads[reg] = read;
        usedRegisterIds[reg >> 6] |= uint64_t(1) << (reg & 63);
    }
    void setDefinition(uint32_t reg, AbstractOperation* definition)
    {
        definitions[reg] = definition;
        usedRegisterIds[reg >> 6] |= uint64_t(1) << (reg & 63);
    }

    // ---- state (read and written directly by the builder, passes and code generator) ----
    MemoryOperationList memoryOperations;
    // Written through setRegisterRead and setDefinition only (a nulled entry may be written
    // directly).
    AbstractOperation* definitions[kRegisterIdCount];
    Expression* registerReads[kRegisterIdCount];
    ConstantCache constants;
    ValueNumberTable valueNumbers;
    IRNodePool nodePool;
    uint32_t readBeforeWritten[kRegisterBitmapWords];
    uint32_t written[kRegisterBitmapWords];
    AbstractSuccessor* currentExit = nullptr;
    Expression* preExitExpression = nullptr;
    BlockHelperRoutine pendingBlockHelper = nullptr; // none when null
    IRPooledList codeGeneratorLists;
    IRPooledList passLists;      // the passes' lists: the register-copy pairs {value, definition}
    IRPooledList remainingLists; // freed by releaseBlockMemory
    LoadStoreArray loadStores;
    IRBlockDirectory* blockDirectory = nullptr; // through the code generator's translation record
    uint8_t allRegistersListed = 0;
    uint16_t listedCount = 0;
    // The ids whose read or definition the block set (bit i of word i / 64).
    uint64_t usedRegisterIds[(kRegisterIdCount + 63) / 64] = {};
    uint32_t listedRegisters[kListedRegisterCapacity];
    uint32_t flagWord = 0;
    // What the code generator's traversal starts from: the block's root nodes, the entry nodes
    // of a group-block loop head, ordering pairs {earlier, later} (two entries per pair) and the
    // statements kept in program order (barriers among them carry the listed-access flag).
    IRNodeArray roots;
    IRNodeArray entryNodes;
    IRNodeArray orderingPairs;
    IRNodeArray statements;

    // What translation control and the front end hand in (see IRNeighbours.h).
    IRTranslationSettings settings;
    IRFrontEndQueries* frontEnd = nullptr;
};

#endif
