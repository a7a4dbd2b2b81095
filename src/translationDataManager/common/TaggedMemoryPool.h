// A partition's pool: every record that describes its code comes from the pool's own memory
// source, in record classes whose pages start with a head word leading back to the pool.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_TAGGEDMEMORYPOOL_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_TAGGEDMEMORYPOOL_H

#include "translationDataManager/common/SubjectAddress.h"

#include <stddef.h>
#include <stdint.h>

class BasicBlock;
class BasicBlockCodeInfo;
class BlockMap;
class EntryBorderGuardBlock;
class MemoryRegion;
class MemorySource;
class Partition;
class AbstractTargetCodeStore;
class SuccessorCache;
class TaggedMemoryPool;
class ThreadContext;

enum TagStyle : uint32_t {
    TAG_STYLE_POOL_ADDRESS = 0,
    // The head word holds pool address - head word address: right wherever the memory lies.
    TAG_STYLE_POOL_OFFSET = 1,
};

// Where a chunk of records keeps its bookkeeping (32 bytes into its 88-byte header).
struct PoolChunkDescriptor {
    TaggedMemoryPool* owner;
    uint32_t tagStyle;
    PoolChunkDescriptor* nextOlder;
    uint8_t flag;
    uint8_t* pagesStart;
    uint8_t* lastRecord;  // null while the chunk holds no records
    uint64_t headSize;
};

struct PoolChunkHeader {
    MemoryRegion* region;
    uint32_t recordCount;
    uint64_t recordSize;
    uint64_t pagesPerHead;
    PoolChunkDescriptor descriptor;
};

static_assert(sizeof(PoolChunkHeader) == 88, "record chunks open with an 88-byte header");
static_assert(offsetof(PoolChunkHeader, descriptor) == 32, "chunk descriptor placement");

// Fixed-size records of one kind.
struct RecordClass {
    static constexpr uint64_t kNoFreeMark = 0xFFFFFFFF;
    static constexpr uint32_t kFreeMark = 0xFFFFFFFF;

    uint32_t initialCount;
    uint32_t growthCount;
    uint64_t recordSize;
    uint64_t pagesPerHead;
    TaggedMemoryPool* owner;
    uint32_t tagStyle;
    PoolChunkDescriptor* newestChunk;
    PoolChunkDescriptor* firstChunk;
    void* freeList;
    MemorySource* source;
    uint64_t freeMarkOffset;
    uint64_t headSize;

    bool isFree(const uint8_t* record) const;
    // Calls fn(record, argument) for every record in use, newest chunk first.
    void forEachRecordInUse(void (*fn)(uint8_t* record, void* argument), void* argument);
};

static_assert(sizeof(RecordClass) == 88, "record classes are 88 bytes");

// Called as a pool's short-cut store goes away (a flush resets the pool, or the pool ends): the
// code generator forgets the short cuts it keeps for reuse, whose memory the store's next
// regions may take over (a reused one jumped into code not written yet).
extern void (*forgetShortCutsOfPool)(TaggedMemoryPool* pool);

class TaggedMemoryPool {
public:
    enum RecordKind : uint32_t {
        KIND_BASICBLOCK = 0,
        KIND_SUCC_INFO,
        KIND_ENTRY,
        KIND_EXIT,
        KIND_BBEXTRAINFO,
        KIND_COUNT,
    };

    // Storage for the pool in a new memory source of the size class, at `address` when not 0.
    static void* operator new(size_t size, uint32_t sizeClass, uint64_t address);
    // Gives back every chunk of the memory source, the pool's own storage included.
    static void operator delete(void* pool);

    TaggedMemoryPool();
    virtual ~TaggedMemoryPool();
    // Empties the pool back to the state after construction.
    virtual void reset();

    // The pool that owns the record at `address` (any address inside a record page).
    static TaggedMemoryPool* ownerOf(const void* address);
    static uint32_t sizeClassForRange(uint32_t low, uint32_t high);
    // Size, region type and free-mark offset of each record class.
    static uint64_t recordSizeOf(RecordKind kind);
    static uint32_t regionTypeOf(RecordKind kind);
    static uint32_t initialCountOf(RecordKind kind, uint32_t sizeClass);
    static uint32_t growthCountOf(RecordKind kind, uint32_t sizeClass);

    // Allocation, each under the pool's lock on behalf of `thread`; never null.
    BasicBlock* allocateBlock(SubjectAddress address, uint64_t stateWord, ThreadContext* thread);
    BasicBlock* allocateBlockWithCode(uint64_t targetCode, ThreadContext* thread);
    BasicBlock* allocateBorderBlock(SubjectAddress address, uint64_t stateWord,
                                    ThreadContext* thread);
    EntryBorderGuardBlock* allocateGuard(BasicBlock* borderBlock, Partition* partition,
                                         ThreadContext* thread);
    // 168 uninitialised bytes for a successor cache; its owner fills them.
    void* allocateSuccessorCache(ThreadContext* thread);
    // A successor cache with every slot empty and the initial precision in its state word.
    SuccessorCache* allocateBlockLinkRecord(ThreadContext* thread);
    BasicBlockCodeInfo* allocateCodeInfo(ThreadContext* thread);

    void release(void* successorCache, ThreadContext* thread);
    void releaseGuard(EntryBorderGuardBlock* guard);
    // Frees a code-information record's buffers; the record itself is not reused.
    void releaseCodeInfo(BasicBlockCodeInfo* codeInfo, ThreadContext* thread);
    // Cuts every border link into and out of this pool.
    void unlinkAllBlocks();
    int prepareForCacheWrite();
    // Whether a code-information record holds buffers of this process's heap (the register
    // maps and switch tables of short cuts), which the pool's group code names by address:
    // another process mapping the pool would read whatever its heap has there.
    bool holdsProcessLocalBuffers();
    // A pool mapped from a saved cache brings code stores that no region list of this process
    // knows: each store's regions join it, whichever stores the saving run had made, so that a
    // fault in their code is taken as generated code's.
    void registerLoadedCodeRegions();

    BlockMap* getBlockMap();
    BasicBlock* getFlushBlock(ThreadContext* thread);

    MemorySource* memorySource() const;
    RecordClass* recordClass(RecordKind kind) const;

    uint32_t borderBlockCount;
    uint32_t ordinaryBlockCount;
    uint32_t lock;  // ManagerSpinLock
    RecordClass* basicBlockClass;
    RecordClass* entryClass;
    RecordClass* exitClass;
    RecordClass* successorClass;
    RecordClass* codeInfoClass;
    void* backupStore;
    // Made by translation control at first need (TargetCodeStorePermanent::forPool).
    AbstractTargetCodeStore* basicBlockCodeStore;
    AbstractTargetCodeStore* groupBlockCodeStore;
    // The short cuts between group members of this pool's blocks: they live and go with the
    // blocks whose exits jump through them.
    AbstractTargetCodeStore* shortCutCodeStore;
    BlockMap* blockMap;
    BasicBlock* flushBlock;

private:
    void placeTag();
    RecordClass* makeRecordClass(RecordKind kind);
    void* allocateRecord(RecordKind kind, RecordClass* recordClass);
    void addChunk(RecordKind kind, RecordClass* recordClass, uint32_t recordCount);
    void destroyCodeStores();
    void pushFree(RecordClass* recordClass, void* record);
};

#endif
