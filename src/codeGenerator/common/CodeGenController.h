// CodeGenController: the code generator's entry point. Translation control calls it once per
// block to open emission, generate the block's IR into PowerPC code and close the block. It owns
// the long-lived back end, register manager and traversal object, and builds the group-block
// short cuts (stubs that carry one member's exit register state into another member's entry).
#ifndef HELIART_CODEGENERATOR_COMMON_CODEGENCONTROLLER_H
#define HELIART_CODEGENERATOR_COMMON_CODEGENCONTROLLER_H

#include "translationDataManager/common/TargetCodeBuffer.h"

#include <stdint.h>

class BasicBlock;
class IRBlockOptimiser;
class ThreadContext;
class TraversalOrdering;
// A member of the group block being translated (owned by translation control).
struct GroupMemberRecord;

// Zero-filled flags shared by generate operations; the two-way block exit raises
// `plantingFirstExit` while it plants the first of its two exits.
struct CodeGenFlagRecord {
    uint8_t plantingFirstExit;
    uint8_t secondFlag;
    uint8_t further[32];
};
extern CodeGenFlagRecord* codeGenFlagRecord;

class CodeGenController {
public:
    struct ShortCutCacheEntry {
        BasicBlock* from;
        BasicBlock* to;
        TargetAddress shortCut;
    };
    static constexpr int32_t kShortCutCacheCapacity = 1024;

    // Creates the flag record, the back end, the register manager and the traversal object,
    // and publishes the first three through their global pointers.
    CodeGenController();
    ~CodeGenController();
    CodeGenController(const CodeGenController&) = delete;
    CodeGenController& operator=(const CodeGenController&) = delete;

    // Opens emission of a block at the back end's current address. A group entry omits the
    // per-block prologue.
    void beginCode(BasicBlock* block, bool groupEntry = false);
    void beginCodeAtEntry(BasicBlock* block);
    // Generates a basic block's IR (the optimiser carries the block's IR context).
    void generateBlock(BasicBlock* block, IRBlockOptimiser* context);
    // Generates one group member at its label with the ordered driver; its exits to other
    // members branch to their labels.
    void generateBlockAtLabel(BasicBlock* block, GroupMemberRecord* member, IRBlockOptimiser* context);
    // Resolves the block's fix-ups; the number of code bytes emitted for the block.
    int32_t endBlock();
    // Builds the code through which an exit of `from` (its first or second) enters the group
    // code of `to`; its address, or 0 when `to` has none. With `useCache`, a pair met before
    // gets the code built then.
    TargetAddress makeGroupBlockShortCut(ThreadContext* thread, BasicBlock* from, BasicBlock* to,
                                         bool firstExit, bool useCache);
    // The short cuts kept for reuse are stale: a group was made again (its entry and exit maps
    // changed), or a short-cut store went away. Empties the cache of the controller that has
    // one.
    static void forgetShortCuts();

    TraversalOrdering* traversal;

    ShortCutCacheEntry* shortCutCache; // only while COMPUTED_SUCCESSOR_SHORTCUTS was on at creation
    int32_t cacheCount;

private:
    void plantShortCut(BasicBlock* from, BasicBlock* to, bool firstExit);
    void generateThroughDriver(BasicBlock* block, IRBlockOptimiser* context, bool ordered);
};

#endif
