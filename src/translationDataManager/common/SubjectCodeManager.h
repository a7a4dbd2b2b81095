// The subject code manager: which partition holds the translated blocks of each subject
// address; partitions are made from descriptions of mapped ranges on first use and thrown away
// when their range changes.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_SUBJECTCODEMANAGER_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_SUBJECTCODEMANAGER_H

#include "translationDataManager/common/PooledPointerList.h"
#include "translationDataManager/common/SubjectAddress.h"

#include <stdint.h>

class BasicBlock;
class Partition;
class TaggedMemoryPool;
class ThreadContext;
struct LibraryDescriptor;

// A mapped subject range that has no partition yet.
struct PartitionDescription {
    uint32_t low;
    uint32_t high;  // inclusive
    LibraryDescriptor* descriptor;  // owned copy, or null
    uint8_t volatileFlag;

    bool isVolatile() const;
    // It has a descriptor and is not effectively volatile.
    bool isCacheEligible() const;
    bool contains(uint32_t address) const { return address >= low && address <= high; }
    bool overlaps(uint32_t lo, uint32_t hi) const { return low <= hi && high >= lo; }
};

class PartitionFunctor {
public:
    virtual ~PartitionFunctor() {}
    virtual void operator()(Partition* partition) = 0;
};

class DescriptionFunctor {
public:
    virtual ~DescriptionFunctor() {}
    virtual void operator()(PartitionDescription* description) = 0;
};

// What every caller sees through the global pointer.
class SubjectCodeManagerBase {
public:
    virtual ~SubjectCodeManagerBase() {}
    virtual void invalidateRange(uint32_t low, uint32_t high, bool writable, bool pageAligned,
                                 const LibraryDescriptor* descriptor, TaggedMemoryPool* pool) = 0;
    virtual void describeRange(uint32_t low, uint32_t high) = 0;
    virtual void discardRange(uint32_t low, uint32_t high) = 0;
    virtual void destroyAllPartitions() = 0;
    virtual void requestFlush() = 0;
    virtual bool isFlushRequested() = 0;
    virtual bool flushIfRequested(ThreadContext* thread) = 0;
    virtual bool noteCodeWrite(ThreadContext* thread, uint32_t address, uint32_t* lowOut,
                               uint32_t* highOut) = 0;
    virtual void checkBlockBeforeEntry(ThreadContext* thread, BasicBlock* block, uint32_t low,
                                       uint32_t high) = 0;
    virtual void preloadPartitions(ThreadContext* thread, uint32_t address) = 0;
    virtual Partition* findActivePartition(uint32_t address) = 0;
    // Null when the address is neither active nor described, or lies outside any active
    // partition on memory x86 may not execute (the caller raises SIGSEGV for the subject once
    // it has released the lock).
    virtual Partition* acquirePartition(uint32_t address) = 0;
    virtual PartitionDescription* findPartitionDescription(uint32_t address) = 0;
    virtual bool isRangeInOneActivePartition(uint32_t low, uint32_t high) = 0;
    virtual void saveAllPartitions() = 0;
    virtual void forEachActivePartition(PartitionFunctor& functor) = 0;
    virtual void forEachPartitionDescription(DescriptionFunctor& functor) = 0;
    virtual void refreshPreciseCode() = 0;
    virtual void refreshMemoryConsistentCode() = 0;
    // Drops the translations of the partition holding `address` (call with the lock held), so
    // that its code is decoded anew: a block cut short by a page it could not read then, which
    // reads now. False where translations cannot be dropped one partition at a time.
    virtual bool retireCodeAt(uint32_t) { return false; }

    // Cuts every link between translated blocks of the active partitions, so that no block
    // chains into another; called with the lock held.
    void unlinkAllPartitionBlocks();

    // The lock every caller-locked operation needs.
    uint32_t* lockWord() { return &lock; }
    // Takes the lock as a thread must: one try, then drop the cached partition and wait.
    void acquireLock(ThreadContext* thread);
    void releaseLock(ThreadContext* thread);
    // Ends the process when the lock is not held by the thread.
    void assertLockHeld(ThreadContext* thread);

protected:
    // Hands the fork locking the way to the lock.
    SubjectCodeManagerBase();
    uint32_t lock;
};

class SubjectCodeManager : public SubjectCodeManagerBase {
public:
    static constexpr uint32_t kRecentSlots = 20;

    SubjectCodeManager();
    ~SubjectCodeManager() override;

    void invalidateRange(uint32_t low, uint32_t high, bool writable, bool pageAligned,
                         const LibraryDescriptor* descriptor, TaggedMemoryPool* pool) override;
    void describeRange(uint32_t low, uint32_t high) override;
    void discardRange(uint32_t low, uint32_t high) override;
    void destroyAllPartitions() override;
    void requestFlush() override;
    bool isFlushRequested() override;
    bool flushIfRequested(ThreadContext* thread) override;
    bool noteCodeWrite(ThreadContext* thread, uint32_t address, uint32_t* lowOut,
                       uint32_t* highOut) override;
    void checkBlockBeforeEntry(ThreadContext* thread, BasicBlock* block, uint32_t low,
                               uint32_t high) override;
    void preloadPartitions(ThreadContext* thread, uint32_t address) override;
    Partition* findActivePartition(uint32_t address) override;
    Partition* acquirePartition(uint32_t address) override;
    PartitionDescription* findPartitionDescription(uint32_t address) override;
    bool isRangeInOneActivePartition(uint32_t low, uint32_t high) override;
    void saveAllPartitions() override;
    void forEachActivePartition(PartitionFunctor& functor) override;
    void forEachPartitionDescription(DescriptionFunctor& functor) override;
    void refreshPreciseCode() override;
    void refreshMemoryConsistentCode() override;
    bool retireCodeAt(uint32_t address) override;
    virtual void removePartitionDescription(PartitionDescription* description);
    virtual Partition* createPartition(PartitionDescription* description,
                                       TaggedMemoryPool* pool);
    virtual Partition* activatePartition(PartitionDescription* description);

    void deactivatePartition(Partition* partition);
    void preloadPartitionBlocks(ThreadContext* thread, TaggedMemoryPool* pool);
    void trimDescription(uint32_t low, uint32_t high, PartitionDescription* description);
    void trimPartition(uint32_t low, uint32_t high, Partition* partition);

    // For tests and diagnostics.
    Partition* recentSlot(uint32_t index) const { return recent[index]; }
    uint32_t activeCount() const { return active.size(); }
    uint32_t descriptionCount() const { return descriptions.size(); }
    PartitionDescription* lastAdded() const { return lastAddedDescription; }

private:
    void insertRecent(Partition* partition);
    void forgetRecent(Partition* partition);
    Partition* findActiveThroughList(uint32_t address);
    PartitionDescription* newDescription(uint32_t low, uint32_t high,
                                         LibraryDescriptor* descriptor, bool isVolatile);
    // Activates a new remainder from the shared block cache when that is asked for.
    void loadRemainderFromCache(PartitionDescription* description);
    void removePartition(Partition* partition);

    PooledPointerList<Partition> active;
    PooledPointerList<PartitionDescription> descriptions;
    uint8_t flushRequested;
    Partition* recent[kRecentSlots];
    uint32_t recentInsertIndex;
    PartitionDescription* lastDescribedDescription;
    PartitionDescription* lastAddedDescription;
};

class SinglePartitionCodeManager : public SubjectCodeManagerBase {
public:
    SinglePartitionCodeManager();
    ~SinglePartitionCodeManager() override;

    void invalidateRange(uint32_t, uint32_t, bool, bool, const LibraryDescriptor*,
                         TaggedMemoryPool*) override {}
    void describeRange(uint32_t, uint32_t) override {}
    void discardRange(uint32_t, uint32_t) override {}
    void destroyAllPartitions() override;
    void requestFlush() override {}
    bool isFlushRequested() override { return false; }
    bool flushIfRequested(ThreadContext*) override { return false; }
    bool noteCodeWrite(ThreadContext*, uint32_t, uint32_t*, uint32_t*) override { return false; }
    void checkBlockBeforeEntry(ThreadContext*, BasicBlock*, uint32_t, uint32_t) override {}
    void preloadPartitions(ThreadContext*, uint32_t) override {}
    Partition* findActivePartition(uint32_t) override { return partition; }
    Partition* acquirePartition(uint32_t) override { return partition; }
    PartitionDescription* findPartitionDescription(uint32_t) override { return nullptr; }
    bool isRangeInOneActivePartition(uint32_t, uint32_t) override { return true; }
    void saveAllPartitions() override;
    void forEachActivePartition(PartitionFunctor& functor) override { functor(partition); }
    void forEachPartitionDescription(DescriptionFunctor&) override {}
    void refreshPreciseCode() override {}
    void refreshMemoryConsistentCode() override {}

private:
    void makeWholeSpacePartition();
    void destroyPartition();

    Partition* partition;
};

// The process's manager (null before start-up makes it).
extern SubjectCodeManagerBase* subjectCodeManager;

// The code manager's lock word: the manager's, or a word of its own while there is none, so
// that the fork locking and the fault handlers always have a lock to take.
uint32_t* subjectCodeManagerLockWord();

// The manager start-up makes: the single-partition one when SINGLE_PARTITION is on.
SubjectCodeManagerBase* createSubjectCodeManager();

#endif
