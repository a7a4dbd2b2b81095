// Block descriptors: the common record, border blocks, and the process-wide miss block.
// Generated code reads these records directly, so field order, widths and byte order are part of
// the interface with the back end.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_BASICBLOCK_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_BASICBLOCK_H

#include "translationDataManager/common/SubjectAddress.h"
#include "translationDataManager/common/TCAccessedVariable.h"

#include <stddef.h>
#include <stdint.h>

class BasicBlock;
class BasicBlockCodeInfo;
class EntryBorderGuardBlock;
class Partition;
class SubjectCodeBackup;
class SuccessorCache;
class ThreadContext;

enum BasicBlockFlag : uint8_t {
    BLOCK_GROUP_HEAD = 0x01,
    BLOCK_TRACE = 0x02,
    BLOCK_GB_MEMBER = 0x08,
    BLOCK_GROUP_CODE = 0x10,
    BLOCK_GROUP_CANDIDATE = 0x20,
    BLOCK_COMPUTED_SHORTCUT = 0x40,
    BLOCK_DIRECT_SHORTCUT = 0x80,
};

enum BasicBlockSecondFlag : uint8_t {
    BLOCK_DISCARD_SUCCESSOR_CACHE = 0x01,
    BLOCK_INTERPRETABLE = 0x02,
    // The record is a 96-byte border block: only these carry the entry-border guard link.
    BLOCK_BORDER = 0x04,
};

// The fields every block form starts with.
class BasicBlockCommon {
public:
    // A new ordinary block for `address` in the state `stateWord`.
    void initialise(SubjectAddress address, uint64_t stateWord);
    // A block whose code is the given entry (the flush block).
    void initialiseWithCode(uint64_t targetCode);

    void setTargetCodePtr(uint64_t code);
    void setAddressOfTargetCode(uint64_t code);
    // The target-code pointer in host order.
    uint64_t getTargetCodePtr() const;

    void setTriggerWord(uint32_t value);
    uint32_t getTriggerWord() const;

    // Whether the block answers a request for this state word.
    bool matchesState(uint64_t requestedStateWord) const
    {
        return (stateMask | requestedStateWord) == (stateMask | stateWord);
    }

    void allocateCodeInfo(ThreadContext* thread);
    void releaseCodeInfo(ThreadContext* thread);
    void releaseCodeInfoForCurrentThread();

    uint32_t triggerWord;       // shared; see setTriggerWord
    uint64_t targetCodePtr;     // shared; see setTargetCodePtr
    SuccessorCache* successorCache;
    SubjectCodeBackup* subjectCodeBackup;
    TCAccessedVariable<unsigned int> subjectAddress;
    BasicBlock* nextSameAddress;
    BasicBlockCodeInfo* codeInfo;
    uint8_t flags;
    uint8_t secondFlags;
    uint64_t stateWord;
    uint64_t stateMask;  // state-word bits that do not matter for this block

    // Stores the pointer in shared order. A null pointer is warned about (when a warning is
    // given) and replaced by the block-entry glue; swap mode 0 writes the "set TCP" warning
    // when asked to.
    void storeTargetCode(uint64_t code, const char* nullWarning, bool warnUndefinedMode);

protected:
    // Fields every form shares at creation, except the code pointer and flags.
    void clearLinks();
};

// A block for an address outside the partition that made it.
class BasicBlock : public BasicBlockCommon {
public:
    void initialiseBorder(SubjectAddress address, uint64_t stateWord);

    // Links the block to the partition that owns its address and to a new guard there; called
    // with the code manager's lock held. Null when no partition covers the address (unmapped
    // code: the caller raises SIGSEGV for the subject once the lock is released).
    EntryBorderGuardBlock* attachToPartition(ThreadContext* thread);
    // Stores the guard in the block after a release barrier: another processor that reads the
    // pointer (generated code branches through it without a lock) sees the guard complete.
    static void publishEntryBorderGuard(BasicBlock* block, EntryBorderGuardBlock* guard);
    // Gives the guard back to its pool; does nothing unless both links are set.
    void detachFromPartition();

    // While the record is free this field holds the free mark.
    TCAccessedVariable<EntryBorderGuardBlock*> entryBorderGuard;
    TCAccessedVariable<Partition*> partition;
};

static_assert(sizeof(BasicBlockCommon) == 80, "ordinary block records are 80 bytes");
static_assert(offsetof(BasicBlockCommon, targetCodePtr) == 8, "generated code reads it here");
static_assert(offsetof(BasicBlockCommon, subjectAddress) == 32, "generated code reads it here");
static_assert(offsetof(BasicBlockCommon, flags) == 56, "block record layout");
static_assert(offsetof(BasicBlockCommon, stateWord) == 64, "block record layout");
static_assert(sizeof(BasicBlock) == 96, "border block records are 96 bytes");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(BasicBlock, entryBorderGuard) == 80, "the border free mark lies here");
#pragma GCC diagnostic pop

// The initial x87 precision bit of the state word (bit 7), checked.
uint64_t initialPrecisionStateBit();

// The miss block stands for every empty block slot; its code is a fatal entry.
BasicBlock* getMissBlock();
// The miss block's address as generated code sees it.
extern uint64_t visibleMissBlockPointer;
void copyMissBlockPointer(uint64_t* out);
// The miss block as generated code reads it; start-up sets it once the swap mode is settled.
extern TCAccessedVariable<BasicBlock*> globalMissBlock;

#endif
