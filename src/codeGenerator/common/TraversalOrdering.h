// The traversal object's per-block state: record pool, output list and per-register tables.
#ifndef HELIART_CODEGENERATOR_COMMON_TRAVERSALORDERING_H
#define HELIART_CODEGENERATOR_COMMON_TRAVERSALORDERING_H

#include "codeGenerator/common/NodeList.h"
#include "codeGenerator/common/TraversalRecord.h"
#include "irConstructor/common/IRNode.h"

#include <stdint.h>

#include <vector>

class BasicBlock;
class IRBlockOptimiser;
class IRContext;
class RegisterPressureCounter;

constexpr uint32_t kSubjectRegisterCount = 182;

// A schedule that left nodes ungenerated (an ordering cycle) or a block with more nodes than
// the 16-bit traversal count holds: the translation is failed and tried again smaller.
constexpr uint32_t kTraversalFailureType = 3;

// The nodes in generation order; the current entry names the node being generated.
class OutputList {
public:
    struct Entry {
        AbstractOperation* node;
        Entry* previous;
        Entry* next;
    };
    static constexpr uint32_t kEntriesPerChunk = 50;

    OutputList();
    ~OutputList();
    OutputList(const OutputList&) = delete;
    OutputList& operator=(const OutputList&) = delete;

    Entry* append(AbstractOperation* node);
    void empty();
    Entry* first() const { return head_.next == &end_ ? nullptr : head_.next; }
    Entry* last() const { return end_.previous == &head_ ? nullptr : end_.previous; }
    Entry* after(Entry* e) const { return e->next == &end_ ? nullptr : e->next; }
    Entry* before(Entry* e) const { return e->previous == &head_ ? nullptr : e->previous; }
    // Takes e out of its place and puts it just before target.
    void moveBefore(Entry* e, Entry* target);
    uint32_t count() const { return count_; }

    // The generation iterator.
    Entry* current = nullptr;

private:
    struct Chunk {
        Chunk* older;
        Entry entries[kEntriesPerChunk];
        uint32_t used;
    };
    Chunk* newest_ = nullptr;
    Entry head_;
    Entry end_;
    uint32_t count_ = 0;
};

class TraversalOrdering {
public:
    static constexpr uint32_t kRecordsPerChunk = 100;
    static constexpr uint16_t kTraversalArrayStep = 512;

    TraversalOrdering();
    ~TraversalOrdering();
    TraversalOrdering(const TraversalOrdering&) = delete;
    TraversalOrdering& operator=(const TraversalOrdering&) = delete;

    // The next record of the newest chunk (fields not cleared: the caller stores them all).
    TraversalRecord* allocateTraversalRecord();
    // Keeps only the newest chunk, with nothing handed out.
    void resetRecordPool();
    uint32_t recordChunkCount() const;

    // The nodes the traversal reached, in the order it reached them.
    uint32_t traversedCount() const { return traversalCount_; }
    AbstractOperation* traversedNode(uint32_t i) const { return traversalArray_[i]; }

    // The node being generated, or null.
    AbstractOperation* currentNode() const { return output.current ? output.current->node : nullptr; }

    // Clears the per-register tables and empties the lists.
    void resetRegisterTables();

    // Block drivers. The build-order driver generates every live node with generateLite in
    // creation order (operands first); the ordered one schedules the block's dependence graph
    // and generates with generateHeavy. Both end with the block's exit node.
    void generateInBuildOrder(BasicBlock* block, IRContext* context, IRBlockOptimiser* optimiser);
    void orderAndGenerate(BasicBlock* block, IRContext* context, IRBlockOptimiser* optimiser);
    // The first half of the ordered driver: records, depths, sinking and every edge; and what
    // ends every block it took in.
    void buildDependenceGraph(IRContext* context);
    // Accesses at a + 8 take a and the back end's held displacement as their address terms;
    // accesses 8 past another's address sum take that sum.
    void takeHeldDisplacements(IRContext* context, bool withRecords);
    void takeHeldBase(AbstractOperation* access, AbstractOperation* base, int32_t slot, bool withRecords);
    bool movesARegister(IRContext* context, const AbstractOperation* sum) const;
    void finishBlock(IRContext* context);
    // Schedules and generates the nodes of a sunk list.
    void generateNodeList(NodeList* list, IRContext* context);
    // The exit code that splits the arms starts: the fault mapper learns it is the exit's.
    void beginExitCode(AbstractOperation* exit);
    // After the last exit code of the block: every node taken in (the exit aside) gives up one
    // use of its result, so that what is still held for later uses is released.
    void consumeLeftoverResults(const AbstractOperation* exit);

    // Side-effect ordering, added after the operand edges (and after sinking).
    void addMemoryOrderEdges(IRContext* context);
    void addRegisterOrderEdges(IRContext* context);
    void addStatementOrderEdges(IRContext* context);
    void addPreciseOrderEdges(IRContext* context);
    void chainInBuildOrder(IRContext* context);
    // Returns a fully sunk node and its fully sunk operands to the main schedule.
    void unsink(AbstractOperation* node);

    // Moves definitions dead on one arm of the block's final branch, and what only they use,
    // into the other arm's sunk list.
    void sinkPartialDeadCode();
    void sinkIntoArm(AbstractOperation* node, uint8_t arm);

    // Numbers the schedule starting at `first` and picks the definitions whose value may be
    // computed straight into the subject register.
    void assignResultTargets(OutputList::Entry* first, IRContext* context);
    // Moves a crop that only a definition waiting behind a memory operation uses to just before
    // that definition (the schedule after `before`, or all of it).
    void delayCroppedDefinitionValues(OutputList::Entry* before);
    // Moves the address of each access of a memory-to-memory copy to just before the access.
    void placeCopyAddresses(OutputList::Entry* before);
    void markInPlaceDefinitions(IRContext* context);
    void targetDefinitionResult(OutputList::Entry* first, AbstractOperation* definition);
    bool readCopiedBefore(OutputList::Entry* first, const AbstractOperation* read,
                          const AbstractOperation* value) const;
    uint16_t traversalCapacity() const { return traversalCapacity_; }

    OutputList output;
    AbstractOperation* registerRead[kSubjectRegisterCount];
    uint8_t redefinedWhileRead[kSubjectRegisterCount];
    NodeList lateReadRegisters;
    // True while a schedule whose late reads are known is generated: a read of a subject
    // register that the block redefines may then use the home register itself.
    bool lateReadsKnown = false;

    NodeList readyList;

    // The register definitions each arm of the final branch needs (first arm: the block's first
    // exit), and the nodes sunk into each arm.
    NodeList firstArmRoots;
    NodeList secondArmRoots;
    NodeList firstArmSunk;
    NodeList secondArmSunk;

private:
    // Emptied parent lists of earlier blocks, kept with their first cell block: a block gives
    // hundreds of records a list, and making and deleting each (a list and a cell block from
    // the C allocator) cost more than the edges they hold.
    std::vector<NodeList*> spareParentLists_;

private:
    // A parent list for a record: one given back by an earlier block when there is one.
    NodeList* takeParentList();
    void appendOperandsFirst(AbstractOperation* node);
    void addNode(AbstractOperation* node, IRContext* context, uint16_t depth);
    void propagateDepth(AbstractOperation* node, uint16_t depth);
    void orderMemoryDepths(IRContext* context);
    void addOrderingEdges(IRContext* context);
    void generateArms(AbstractOperation* exit, IRContext* context);
    void generateEntryNodes(IRContext* context);
    void generateEntryNode(AbstractOperation* node);
    uint32_t generateLoopConstants();
    void generateBeforeLoop(AbstractOperation* node);
    bool isHeldLoopConstant(AbstractOperation* node, AbstractOperation** high) const;
    void addEdge(AbstractOperation* earlier, AbstractOperation* later);
    void addOrderingPairs(IRContext* context);
    void addCopyBeforeRedefinitionEdges(IRContext* context);
    void addRaisingBeforeDefinitionsEdges(IRContext* context);
    void addReadersBeforeRedefinitionEdges(IRContext* context);
    void checkAccessesBeforeSteps(IRContext* context);
    void markFollowers(AbstractOperation* from, NodeList* marked);
    void takeOldValueFromNew(AbstractOperation* reader, AbstractOperation* read,
                             AbstractOperation* definition, IRContext* context);
    AbstractOperation* newValueReader(AbstractOperation* definition, const AbstractOperation* read) const;
    bool reaches(const AbstractOperation* from, const AbstractOperation* to) const;
    // The live nodes (exit excluded) as the build-order driver lists them.
    void listInBuildOrder(IRContext* context, NodeList* list);
    bool isFullySunk(const AbstractOperation* node) const;
    bool sunkWith(const AbstractOperation* node, const AbstractOperation* other) const;
    // Drops from both sunk lists the nodes that went back to the main schedule.
    void dropUnsunkFromArms();
    bool addParent(TraversalRecord* record, AbstractOperation* node);
    void releaseParents(AbstractOperation* node);
    void generateOrdered(BasicBlock* block, IRContext* context);
    void scheduleAndGenerate(IRContext* context);
    void generateExit(AbstractOperation* exit, OutputList::Entry* marker);
    void insertNodeInTraversalArray(AbstractOperation* node);
    void resetTraversalArray();
    void failTranslation();
    RegisterPressureCounter* picker() const;

    AbstractOperation** traversalArray_ = nullptr;
    uint16_t traversalCount_ = 0;
    uint16_t traversalCapacity_ = 0;
    bool traversalOverflow_ = false;
    uint32_t scheduledCount_ = 0;

    struct RecordChunk {
        RecordChunk* older;
        TraversalRecord records[kRecordsPerChunk];
        uint32_t count;
    };
    RecordChunk* newestRecords_ = nullptr;
};

// Generates the sunk arm lists at the arms of the block's final branch and the exit itself,
// returning true; false leaves both lists to be generated before the exit, on the main path.
// The group exit code (groupBlockExits::generateConditionalArms) by default.
using ArmExitGenerator = bool (*)(TraversalOrdering* traversal, AbstractOperation* exit,
                                  IRContext* context);
extern ArmExitGenerator armExitGenerator;

// The one traversal object (created with the code-generation controller).
extern TraversalOrdering* traversalOrdering;

// The record attached to a node, or null when the traversal has not taken it in.
inline TraversalRecord* recordOf(const AbstractOperation* node)
{
    return static_cast<TraversalRecord*>(node->traversalRecord);
}

#endif
