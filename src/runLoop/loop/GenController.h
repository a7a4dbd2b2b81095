// The translator's one translation controller: turns a subject block into generated code, with
// the retries an overflowing code store or a full register table asks for, and drives group-block
// translation. Every operation runs with the translation lock held by its caller.
#ifndef HELIART_RUNLOOP_LOOP_GENCONTROLLER_H
#define HELIART_RUNLOOP_LOOP_GENCONTROLLER_H

#include "runLoop/loop/AddressAnnotations.h"
#include "translationDataManager/common/GenControllerRecord.h"
#include "translationDataManager/common/TargetCodeBuffer.h"

#include <stdint.h>

class AbstractTargetCodeStore;
class BasicBlock;
class GroupBlock;
struct GroupMemberRecord;
class IRBlockOptimiser;
class IRContext;
class Partition;
class ThreadContext;
class X86CodeRecorder;

// The fields that the code below the run loop reads are the record's (GenControllerRecord.h).
class GenController : public GenControllerRecord {
public:
    // The word the controller writes after every block's code, before its fault data.
    static constexpr uint32_t kEndOfCodeMarker = 0xfcfffffc;

    // Translates one block and sets its code pointer; returns the block.
    BasicBlock* translateBasicBlock(ThreadContext* t, BasicBlock* block);
    // Obtains the code buffer, translates the block into it, commits and sets the block's code
    // pointer; returns the committed address.
    TargetAddress translateAndCommitBlock(ThreadContext* t, BasicBlock* block, IRContext* context);
    // Translates the block into the current buffer with fall-back; returns where its code starts.
    TargetAddress defGenBlock(ThreadContext* t, BasicBlock* block, void* unused, IRContext* context);
    // Runs the front end on one block (group-block gathering and translation).
    void buildBlockIR(ThreadContext* t, BasicBlock* block, IRContext* context,
                      X86CodeRecorder* chunks);

    // Reached through the hot-trigger stub when a block's countdown ran out: gathers and
    // translates the group block it heads, then continues the subject at the block.
    BasicBlock* handleHotBlockTrigger(BasicBlock* block, ThreadContext* t);
    // Translates the group block headed by the block, retrying a failed attempt in a fresh
    // store region, with the same members or with fewer; gives the block up when nothing helps.
    BasicBlock* execTranslateGroupBlock(ThreadContext* t, BasicBlock* block);
    // One attempt: 1 when the group code is committed, 0 when it failed (the failure code is
    // the group's).
    uint32_t translateGroupMembers(GroupBlock* group, ThreadContext* t);
    // Whether a group block headed by the block was given up: it stays a basic block.
    bool groupBlockGivenUp(const BasicBlock* block) const;

    // The failure code of the previous group attempt, 0 after a success.
    uint32_t lastGroupFailure = 0;
    // Values the front end picks up for the subject addresses it decodes.
    AddressAnnotations annotations;

private:
    AbstractTargetCodeStore* basicBlockStore(ThreadContext* t);
    void openBuffer(AbstractTargetCodeStore* store);
    bool tryOnce(ThreadContext* t, BasicBlock* block, IRContext* context, TargetCodeBuffer* buffer,
                 TargetAddress* codeStart);
    void fallBack(uint32_t* limit, TargetCodeBuffer* buffer, BasicBlock* block);
    void giveUpGroupBlock(BasicBlock* block);
    void giveUpFailedMembers(GroupBlock* group);
    void noteGroupOutcome(bool committed);
    void commitGroupMembers(GroupBlock* group, TargetAddress code);
    void abandonGroupMembers(GroupBlock* group);
    void translateMember(GroupBlock* group, ThreadContext* t, GroupMemberRecord* member);

    // Hot blocks whose group block was given up, most recent last (a ring).
    static constexpr uint32_t kGivenUpCapacity = 64;
    const BasicBlock* givenUp_[kGivenUpCapacity] = {};
    uint32_t givenUpNext_ = 0;
    // Hot blocks given up since the last group made, and in all: past either limit no block
    // triggers a group again in this process.
    uint32_t giveUpsInARow_ = 0;
    uint32_t giveUpsInAll_ = 0;

public:
    static constexpr uint32_t kMaxGiveUpsInARow = 16;
    static constexpr uint32_t kMaxGiveUpsInAll = 64;
    // Forgets the give-ups counted so far (a fresh process image).
    void resetGiveUpCounts() { giveUpsInARow_ = giveUpsInAll_ = 0; }
};

extern GenController genController;

#endif
