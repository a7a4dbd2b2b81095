// One attempt at a group block: the member and exit records gathered depth first from a hot
// block, their address map, the liveness of subject registers over them, and the failure code
// of the attempt's translation. Created and destroyed by GenController::execTranslateGroupBlock
// under the translation lock.
#ifndef HELIART_RUNLOOP_LOOP_GROUPBLOCK_H
#define HELIART_RUNLOOP_LOOP_GROUPBLOCK_H

#include "codeGenerator/common/GroupMemberRecord.h"
#include "translationDataManager/common/TranslationFailureCode.h"

#include <stdint.h>

class BasicBlock;
class IRContext;
class ThreadContext;
class X86CodeRecorder;

// What gathering learns of one block from its IR.
struct GroupBlockFacts {
    BasicBlock* firstSuccessor;  // null: computed successors
    BasicBlock* secondSuccessor; // null unless a two-way branch ends the block
    bool queuedCall;             // ends with a queued call into the translator
    uint32_t use[GroupMemberRecord::kBitmapWords];        // read before written
    uint32_t definition[GroupMemberRecord::kBitmapWords]; // written
    // EAX..EDI whose value may enter dirty, whose definition may stay dirty, that are defined.
    uint8_t dirtyTaken;
    uint8_t dirtyLeft;
    uint8_t defined;
    uint16_t dirtyTakenIf[8];
    // Of dirtyTaken: those taken through an access, dirty from the member's own loop alone.
    uint8_t dirtyTakenOwnLoop;
};

// The gathering's way to the front end and the back end's labels.
class GroupBlockAnalysis {
public:
    virtual ~GroupBlockAnalysis() = default;
    // Builds the block's IR, reads its facts and releases the IR. The subject bytes read go to
    // `code` as well, when there is one.
    virtual void analyse(ThreadContext* t, BasicBlock* block, GroupBlockFacts* facts,
                         X86CodeRecorder* code) = 0;
    virtual Tlabel newLabel() = 0;
    // The block is translated at its next miss instead of being interpreted.
    virtual void forceTranslationNext(BasicBlock* block) = 0;
};

// One per record; the address map chains them.
struct GroupAddressEntry {
    uint32_t subjectAddress;
    uint64_t stateWord;
    GroupMemberRecord* record;
    GroupAddressEntry* next; // next entry of the same subject address
};

constexpr uint32_t kGroupStoreFailureCategory = 129;   // the group code buffer overflowed
constexpr uint32_t kLinkerFailureCategory = 132;       // a branch cannot reach, labels ran out
constexpr uint32_t kSubjectCodeChangedCategory = 136;  // bytes differ from those gathered
constexpr uint32_t kSubjectCodeBackupCategory = 137;   // its bytes do not fit one backup record

// Executions of a translated block: its countdown's distance from the start, unsigned.
uint32_t executionsOf(const BasicBlock* block);

class GroupBlock {
public:
    static constexpr uint32_t kRecordsPerChunk = 50;
    static constexpr uint32_t kMapBuckets = 73;

    GroupBlock(ThreadContext* t, GroupBlockAnalysis* analysis);
    ~GroupBlock();
    GroupBlock(const GroupBlock&) = delete;
    GroupBlock& operator=(const GroupBlock&) = delete;

    // Adds the hot block, always, and what is reachable from it under the member rules.
    bool gatherMembers(BasicBlock* hot, uint32_t limit, void* ignored);
    GroupMemberRecord* addMember(BasicBlock* block);
    GroupMemberRecord* resolveSuccessor(BasicBlock* successor);
    void registerRecord(GroupAddressEntry* entry, GroupMemberRecord* record);
    bool isEligibleMember(const BasicBlock* block) const;
    // qsort comparator of two BasicBlock*: higher execution counts first.
    static int compareExecutionCounts(const void* a, const void* b);

    void propagateLiveness();
    void markAllLive();

    // After a member's IR is built: definitions that no successor reads are dropped; those
    // dead at one successor are listed for the arm of the other exit (the code generator's
    // arm root lists). Kind 0 names the first exit's successor, kind 1 the second's.
    void sinkDeadDefinitions(GroupMemberRecord* member, IRContext* context);
    void sinkDefinitionsToExit(uint32_t kind, GroupMemberRecord* successor, IRContext* context);
    // Before the members are generated: each member's dirtyEntry and dirtyLeft, the EAX..EDI
    // values that go dirty from member to member (joinDirtyRegisters).
    void planDirtyRegisters();

    // The first failure of an attempt wins; no reporter here names a member.
    void recordFailure(uint32_t code);

    // The record of `flag` (member or exit) for this address and state, or null.
    GroupMemberRecord* findRecord(uint32_t address, uint64_t stateWord, uint32_t flag) const;
    uint32_t memberCount() const { return memberCount_; }
    GroupMemberRecord* member(uint32_t index) const { return members_[index]; }
    GroupMemberRecord* const* memberList() const { return members_; }
    uint32_t exitCount() const { return exitCount_; }
    GroupMemberRecord* exitRecord(uint32_t index) const { return exits_[index]; }
    GroupMemberRecord* firstRecord() const { return firstRecord_; }
    ThreadContext* thread() const { return thread_; }

    uint32_t failureCode = 0;
    int32_t failingMember = -1;
    uint32_t codeStamp = ~0u;
    // In a volatile partition: where the gathering records the subject bytes of the members it
    // builds, which their translation must find unchanged. Null elsewhere.
    X86CodeRecorder* gatheredCode = nullptr;

private:
    struct MapNode {
        uint32_t address;
        GroupAddressEntry* entries; // newest first
        MapNode* next;
    };
    struct Chunk {
        Chunk* older;
        uint32_t used;
        unsigned char bytes[1];
    };

    void* allocate(uint32_t size);
    GroupMemberRecord* newRecord(BasicBlock* block, uint32_t flags);
    GroupAddressEntry* newEntry(const BasicBlock* block);
    static void appendPointer(GroupMemberRecord*** list, uint32_t* count, uint32_t* capacity,
                              GroupMemberRecord* record);
    void buildMember(GroupMemberRecord* record, BasicBlock* block);
    void gatherComputedSuccessors(GroupMemberRecord* record, BasicBlock* block);
    void linkPredecessor(GroupMemberRecord* record, GroupMemberRecord* successor, uint32_t slot);
    void appendToWorklist(GroupMemberRecord* record);
    void exitLiveIn(GroupMemberRecord* record, BasicBlock* block);

    ThreadContext* thread_;
    GroupBlockAnalysis* analysis_;
    Chunk* chunks_ = nullptr;
    MapNode* buckets_[kMapBuckets] = {};
    GroupMemberRecord** members_ = nullptr;
    uint32_t memberCount_ = 0;
    uint32_t memberCapacity_ = 0;
    GroupMemberRecord** exits_ = nullptr;
    uint32_t exitCount_ = 0;
    uint32_t exitCapacity_ = 0;
    uint32_t memberLimit_ = 0;
    GroupMemberRecord* firstRecord_ = nullptr;
    GroupMemberRecord* worklistHead_ = nullptr;
    GroupMemberRecord* worklistTail_ = nullptr;
};

#endif
