// Tagged pools: record classes packed into pages behind head words, allocation and release,
// border unlinking and preparation for the shared block cache.
#include "translationDataManager/common/TaggedMemoryPool.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/BasicBlockCodeInfo.h"
#include "translationDataManager/common/BlockLinkTable.h"
#include "translationDataManager/common/BlockMap.h"
#include "translationDataManager/common/CallingThread.h"
#include "translationDataManager/common/EntryBorderGuardBlock.h"
#include "translationDataManager/common/MemorySource.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "translationDataManager/common/Partition.h"
#include "translationDataManager/common/RunLoopGlueNeighbours.h"
#include "translationDataManager/common/AbstractTargetCodeStore.h"
#include "translationDataManager/common/TranslationDataSwitches.h"
#include "utility/SpinLock.h"

#include <new>

namespace {

// Hands out fixed-size records from pages whose first word leads back to the owning pool. The pool
// object lies in its own memory source, and its record classes, chunks and block map are taken
// from that source. An allocation tries the class's free list, then carves from its newest chunk,
// then adds a chunk. Carving and walking use the same page-end rule, so a change to one must be
// made in the other. Code stores are destroyed before the source is reset or given back.
const uint64_t kHeadSize = 8;
const uint64_t kChunkHeaderSize = sizeof(PoolChunkHeader);
// Room in front of the pool object for the pointer to its memory source; operator new, operator
// delete and memorySource must agree on this distance.
const uint64_t kPoolObjectSourceWord = 8;

struct ClassRow {
    uint64_t recordSize;
    uint32_t regionType;
    uint64_t freeMarkOffset;
    uint32_t counts[4][2];  // by size class: initial, growth
};

// Indexed by RecordKind, so the rows keep the order of the enum. The free marks at 88 and 80 lie
// inside their 104 and 96-byte records and clear of the first eight bytes, which hold the
// free-list link.
const ClassRow kClasses[TaggedMemoryPool::KIND_COUNT] = {
    {80, REGION_BASICBLOCK, RecordClass::kNoFreeMark,
     {{100, 100}, {256, 256}, {2048, 4096}, {4096, 8192}}},
    {168, REGION_SUCC_INFO, RecordClass::kNoFreeMark,
     {{128, 256}, {256, 512}, {1000, 2000}, {2000, 4000}}},
    {104, REGION_ENTRY, 88, {{100, 100}, {100, 200}, {200, 200}, {500, 500}}},
    {96, REGION_EXIT, 80, {{100, 100}, {100, 200}, {200, 200}, {500, 500}}},
    {352, REGION_BBEXTRAINFO, RecordClass::kNoFreeMark,
     {{50, 50}, {100, 100}, {500, 500}, {1000, 1000}}},
};

uint64_t pageSize()
{
    return MultiRangePosixMemoryMapper::hostPageSize();
}

uint32_t clampClass(uint32_t sizeClass)
{
    // Classes from 3 upwards share the last column of counts, which keeps the index inside the
    // table.
    return sizeClass < 4 ? sizeClass : 3;
}

// Writes the word that leads from a page to its pool. The offset style stays right when pool and
// pages move together, as in a mapping at another address; an unknown style is reported and leaves
// the word unwritten.
void placeHeadWord(uint8_t* word, TaggedMemoryPool* owner, uint32_t style)
{
    int64_t* head = reinterpret_cast<int64_t*>(word);
    if (style == TAG_STYLE_POOL_ADDRESS) {
        *head = reinterpret_cast<int64_t>(owner);
    } else if (style == TAG_STYLE_POOL_OFFSET) {
        *head = reinterpret_cast<int64_t>(owner) - reinterpret_cast<int64_t>(word);
    } else {
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "TaggedMemoryPool::placeTag:Unknown TagStyle");
    }
}

PoolChunkHeader* headerOf(PoolChunkDescriptor* descriptor)
{
    // Undoes `&header->descriptor`: the descriptor lies 32 bytes into the header, so the header
    // starts 32 bytes before it.
    return reinterpret_cast<PoolChunkHeader*>(reinterpret_cast<uint8_t*>(descriptor) -
                                              offsetof(PoolChunkHeader, descriptor));
}

uint64_t pageStartOf(const uint8_t* address)
{
    // The mask works because a page size is a power of two.
    return reinterpret_cast<uint64_t>(address) & ~(pageSize() - 1);
}

}  // namespace

// --- Record classes ---

bool RecordClass::isFree(const uint8_t* record) const
{
    // A class without a free mark reports every record as in use, so a walk over it also visits
    // records that lie on its free list.
    return freeMarkOffset != kNoFreeMark &&
           *reinterpret_cast<const uint32_t*>(record + freeMarkOffset) == kFreeMark;
}

void RecordClass::forEachRecordInUse(void (*fn)(uint8_t* record, void* argument), void* argument)
{
    const uint64_t page = pageSize();
    for (PoolChunkDescriptor* chunk = newestChunk; chunk; chunk = chunk->nextOlder) {
        // The chunk has been added but nothing carved from it yet, so there is no record to stop
        // at.
        if (!chunk->lastRecord) {
            continue;
        }
        uint8_t* record = chunk->pagesStart + kHeadSize;
        for (;;) {
            // Read the walk state first: fn may put the record on a free list.
            uint8_t* next;
            // Leaves the page when the record after this one would not fit, as carveRecord does.
            // With 4096-byte pages and 80-byte records, offset 3928 gives 3928 + 160 = 4088 and
            // stays; offset 4008 gives 4168, so the walk goes on at offset 8 of the next page.
            if ((reinterpret_cast<uint64_t>(record) & (page - 1)) + 2 * recordSize > page) {
                next = reinterpret_cast<uint8_t*>(pageStartOf(record) + pagesPerHead * page +
                                                  kHeadSize);
            } else {
                next = record + recordSize;
            }
            // The walk ends at the last carved address, since the memory behind it may never have
            // been written. A free record still counts as the end.
            const bool last = record == chunk->lastRecord;
            if (!isFree(record)) {
                fn(record, argument);
            }
            if (last) {
                break;
            }
            record = next;
        }
    }
}

// --- Pool storage ---

void* TaggedMemoryPool::operator new(size_t size, uint32_t sizeClass, uint64_t address)
{
    // The source has to exist before the pool, because the constructor that runs next already
    // takes its record classes from it.
    MemorySource* source = MemorySource::create(sizeof(MemorySource), sizeClass, address);
    source->init();
    MemoryRegion* region =
        source->getRegion(size + kPoolObjectSourceWord, REGION_BLOCKSTORE, false, 0, nullptr);
    uint8_t* storage = static_cast<uint8_t*>(region->take(size + kPoolObjectSourceWord));
    *reinterpret_cast<MemorySource**>(storage) = source;
    // A reset of the source keeps the pool object.
    source->markResetPoint();
    return storage + kPoolObjectSourceWord;
}

void TaggedMemoryPool::operator delete(void* pool)
{
    // Read the source pointer first: it lies in the memory that destroyChunks gives back, so
    // neither it nor the pool may be touched afterwards.
    MemorySource* source =
        *reinterpret_cast<MemorySource**>(static_cast<uint8_t*>(pool) - kPoolObjectSourceWord);
    source->destroyChunks();
}

MemorySource* TaggedMemoryPool::memorySource() const
{
    return *reinterpret_cast<MemorySource* const*>(reinterpret_cast<const uint8_t*>(this) -
                                                   kPoolObjectSourceWord);
}

TaggedMemoryPool::TaggedMemoryPool()
    : borderBlockCount(0), ordinaryBlockCount(0), blockMap(nullptr), flushBlock(nullptr)
{
    // Needs the source pointer in front of this object, so a pool can only be built in storage
    // from the class's own operator new.
    placeTag();
    ManagerSpinLock::init(&lock);
}

TaggedMemoryPool::~TaggedMemoryPool()
{
    if (blockMap) {
        // The map was built by placement new in the source's memory, so only its destructor runs
        // here; the memory goes later with the source's chunks.
        blockMap->~BlockMap();
    }
    destroyCodeStores();
}

void (*forgetShortCutsOfPool)(TaggedMemoryPool* pool) = nullptr;

void TaggedMemoryPool::registerLoadedCodeRegions()
{
    AbstractTargetCodeStore* const stores[] = {basicBlockCodeStore, groupBlockCodeStore,
                                               shortCutCodeStore};
    for (AbstractTargetCodeStore* store : stores)
        if (store != nullptr)
            store->registerRegions();
}

void TaggedMemoryPool::destroyCodeStores()
{
    // The links of this pool's code lie in memory about to be given back.
    BlockLinkTable::forgetPool(this);
    // Their regions leave the target-code region list before their memory goes.
    if (basicBlockCodeStore) {
        // An explicit destructor call, since the store's memory is not freed here. Clearing the
        // pointer keeps a later call, such as the destructor's after a reset, from destroying the
        // store twice.
        basicBlockCodeStore->~AbstractTargetCodeStore();
        basicBlockCodeStore = nullptr;
    }
    if (groupBlockCodeStore) {
        groupBlockCodeStore->~AbstractTargetCodeStore();
        groupBlockCodeStore = nullptr;
    }
    if (shortCutCodeStore) {
        // The hook runs while the short-cut store still exists; it is null unless some code
        // generator has set it.
        if (forgetShortCutsOfPool != nullptr)
            forgetShortCutsOfPool(this);
        shortCutCodeStore->~AbstractTargetCodeStore();
        shortCutCodeStore = nullptr;
    }
}

// The order matters: the stores are destroyed while their memory is still there, then the source
// is emptied, and only then can placeTag carve new record classes from it. Pointers to records of
// this pool are invalid afterwards.
void TaggedMemoryPool::reset()
{
    destroyCodeStores();
    memorySource()->reset();
    // getBlockMap builds a new map at the next request.
    blockMap = nullptr;
    // The flush block lay in memory the reset gave back.
    flushBlock = nullptr;
    placeTag();
}

// --- Static facts ---

TaggedMemoryPool* TaggedMemoryPool::ownerOf(const void* address)
{
    // Adds the head word to its own address, which undoes the offset style that makeRecordClass
    // sets. With the pool at 0x10000010 and a page at 0x10200000 the word is -0x1FFFF0, and the
    // sum is 0x10000010 again. An address outside a record page would give a meaningless pointer.
    const uint64_t page = pageStartOf(static_cast<const uint8_t*>(address));
    return reinterpret_cast<TaggedMemoryPool*>(page + *reinterpret_cast<const int64_t*>(page));
}

uint32_t TaggedMemoryPool::sizeClassForRange(uint32_t low, uint32_t high)
{
    // Both limits are inclusive: 0x1000 to 0x9000 spans 0x8000 and is still small. The subtraction
    // is unsigned, so `high` is expected not to lie below `low`.
    const uint32_t span = high - low;
    if (span <= 0x8000) {
        return SIZE_CLASS_SMALL;
    }
    return span <= 0x100000 ? SIZE_CLASS_MEDIUM : SIZE_CLASS_LARGE;
}

uint64_t TaggedMemoryPool::recordSizeOf(RecordKind kind)
{
    return kClasses[kind].recordSize;
}

uint32_t TaggedMemoryPool::regionTypeOf(RecordKind kind)
{
    return kClasses[kind].regionType;
}

uint32_t TaggedMemoryPool::initialCountOf(RecordKind kind, uint32_t sizeClass)
{
    return kClasses[kind].counts[clampClass(sizeClass)][0];
}

uint32_t TaggedMemoryPool::growthCountOf(RecordKind kind, uint32_t sizeClass)
{
    return kClasses[kind].counts[clampClass(sizeClass)][1];
}

// The code-information class is null until the first allocateCodeInfo, so callers must expect null
// for that kind as well as for an unknown one.
RecordClass* TaggedMemoryPool::recordClass(RecordKind kind) const
{
    switch (kind) {
    case KIND_BASICBLOCK:
        return basicBlockClass;
    case KIND_SUCC_INFO:
        return successorClass;
    case KIND_ENTRY:
        return entryClass;
    case KIND_EXIT:
        return exitClass;
    case KIND_BBEXTRAINFO:
        return codeInfoClass;
    default:
        return nullptr;
    }
}

// --- Classes and chunks ---

void TaggedMemoryPool::addChunk(RecordKind kind, RecordClass* records, uint32_t recordCount)
{
    const uint64_t page = pageSize();
    // Each page loses eight bytes to its head word. With 4096-byte pages, 80-byte records give
    // 4088 / 80 = 51 per page, so 100 records need (100 + 50) / 51 = 2 pages.
    const uint32_t perPage = static_cast<uint32_t>(page - kHeadSize) /
                             static_cast<uint32_t>(records->recordSize * records->pagesPerHead);
    uint64_t pages = (recordCount + perPage - 1) / perPage;
    // Rounds up to whole groups of pages under one head word; makeRecordClass sets one page per
    // head, which leaves the number as it is.
    pages = (pages + records->pagesPerHead - 1) / records->pagesPerHead * records->pagesPerHead;
    // Page-aligned behind the 88-byte chunk header, so that records start on whole pages.
    MemoryRegion* region = records->source->getRegion(
        pages * page + kChunkHeaderSize, kClasses[kind].regionType, true, kChunkHeaderSize,
        nullptr);
    PoolChunkHeader* header = static_cast<PoolChunkHeader*>(region->take(kChunkHeaderSize));
    header->region = region;
    // Only noted here: carveRecord goes by the free bytes, so a chunk can yield more records than
    // were asked for, such as 102 in two pages of 51.
    header->recordCount = recordCount;
    header->recordSize = records->recordSize;
    header->pagesPerHead = records->pagesPerHead;
    PoolChunkDescriptor* chunk = &header->descriptor;
    chunk->owner = records->owner;
    chunk->tagStyle = records->tagStyle;
    chunk->nextOlder = records->newestChunk;
    chunk->flag = 0;
    chunk->pagesStart = region->nextFree();
    // Null tells forEachRecordInUse to pass over the chunk until carveRecord sets it.
    chunk->lastRecord = nullptr;
    chunk->headSize = records->headSize;
    uint8_t* head = static_cast<uint8_t*>(region->take(kHeadSize));
    region->take(records->headSize - kHeadSize);
    // Only the first page gets its head word here; carveRecord writes the others as it reaches
    // them.
    placeHeadWord(head, records->owner, records->tagStyle);
    records->newestChunk = chunk;
    if (!records->firstChunk) {
        records->firstChunk = chunk;
    }
}

// Builds the class in the pool's own source, with counts picked by the source's size class. The
// first chunk is added at once, so newestChunk is not null when allocateRecord first carves from
// it.
RecordClass* TaggedMemoryPool::makeRecordClass(RecordKind kind)
{
    MemorySource* source = memorySource();
    MemoryRegion* region =
        source->getRegion(sizeof(RecordClass), kClasses[kind].regionType, false, 0, nullptr);
    RecordClass* records = static_cast<RecordClass*>(region->take(sizeof(RecordClass)));
    const uint32_t sizeClass = source->sizeClass();
    records->initialCount = initialCountOf(kind, sizeClass);
    records->growthCount = growthCountOf(kind, sizeClass);
    records->recordSize = kClasses[kind].recordSize;
    records->pagesPerHead = 1;
    records->owner = this;
    records->tagStyle = TAG_STYLE_POOL_OFFSET;
    records->newestChunk = nullptr;
    records->firstChunk = nullptr;
    records->freeList = nullptr;
    records->source = source;
    records->freeMarkOffset = kClasses[kind].freeMarkOffset;
    records->headSize = kHeadSize;
    addChunk(kind, records, records->initialCount);
    return records;
}

// Sets up the four classes that are needed from the start and clears the members made later. It
// overwrites the pointers without releasing anything, so reset destroys the code stores before it
// calls this.
void TaggedMemoryPool::placeTag()
{
    basicBlockClass = makeRecordClass(KIND_BASICBLOCK);
    successorClass = makeRecordClass(KIND_SUCC_INFO);
    entryClass = makeRecordClass(KIND_ENTRY);
    exitClass = makeRecordClass(KIND_EXIT);
    codeInfoClass = nullptr;
    backupStore = nullptr;
    basicBlockCodeStore = nullptr;
    groupBlockCodeStore = nullptr;
    shortCutCodeStore = nullptr;
}

// Takes a record from the chunk's region, moving past the page end (and writing the next head
// word) when the following record would not fit in this page. Null when the chunk is full.
static uint8_t* carveRecord(RecordClass* records, PoolChunkDescriptor* chunk)
{
    const uint64_t page = pageSize();
    const uint64_t size = records->recordSize;
    const uint64_t group = records->pagesPerHead;
    MemoryRegion* region = headerOf(chunk)->region;
    // With one page per head both tests ask the same: whether one more record fits in the chunk.
    if (region->freeBytes() < (group - 1) * page + size || region->freeBytes() < size) {
        return nullptr;
    }
    uint8_t* record = region->nextFree();
    region->used += size;
    // Moves the end mark of forEachRecordInUse along with each carved record; without this a walk
    // would stop short of the newest ones.
    chunk->lastRecord = record;
    const uint64_t at = reinterpret_cast<uint64_t>(record);
    // The end of the page that holds the record. A record does not start on a page boundary,
    // because the head word comes first.
    const uint64_t pageEnd = page + ((at - 1) & ~(page - 1));
    // True when the rest of the page is too small for another record. With 4096-byte pages and
    // 80-byte records, the one at offset 4008 leaves 8 bytes, so the skip is 8 + 8 = 16 and the
    // next record starts at offset 8 of the following page.
    if (size > pageEnd - at - size) {
        const uint64_t nextHead = pageEnd + (group - 1) * page;
        const uint64_t skip = nextHead - at - size + kHeadSize;
        // On the chunk's last page the skip exceeds the free bytes, so no head word is written
        // beyond the chunk; the next call then finds too little room and returns null.
        if (skip <= region->freeBytes()) {
            region->used += skip;
            placeHeadWord(reinterpret_cast<uint8_t*>(nextHead), records->owner,
                          records->tagStyle);
            if (records->headSize - kHeadSize <= region->freeBytes()) {
                region->used += records->headSize - kHeadSize;
            }
        }
    }
    return record;
}

// Runs under the pool's lock, since it changes the free list and the chunks. A reused record still
// holds its old contents and its free mark, so walks pass over it until the caller overwrites the
// mark word.
void* TaggedMemoryPool::allocateRecord(RecordKind kind, RecordClass* records)
{
    if (records->freeList) {
        void* record = records->freeList;
        // The first eight bytes of a free record hold the link to the next one, so the last one
        // freed is the first reused.
        records->freeList = *static_cast<void**>(record);
        return record;
    }
    uint8_t* record = carveRecord(records, records->newestChunk);
    if (record) {
        return record;
    }
    // Only the newest chunk is ever carved from: a new one is added when it is full, so older
    // chunks have nothing left to give except through the free list.
    addChunk(kind, records, records->growthCount);
    record = carveRecord(records, records->newestChunk);
    if (!record) {
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "TaggedMemoryPool::allocate:Failed to allocate memory");
    }
    return record;
}

// Call with the lock held and once per record: a second push of the same record would make the
// list loop and hand the record out twice. The link overwrites the first eight bytes, so whatever
// is needed from the record must be read before.
void TaggedMemoryPool::pushFree(RecordClass* records, void* record)
{
    *static_cast<void**>(record) = records->freeList;
    records->freeList = record;
    if (records->freeMarkOffset != RecordClass::kNoFreeMark) {
        *reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(record) + records->freeMarkOffset) =
            RecordClass::kFreeMark;
    }
}

// --- Allocation ---

BasicBlock* TaggedMemoryPool::allocateBlock(SubjectAddress address, uint64_t stateWord,
                                            ThreadContext* thread)
{
    ManagerSpinLock::lock(&lock, thread);
    ++ordinaryBlockCount;
    BasicBlock* block =
        static_cast<BasicBlock*>(allocateRecord(KIND_BASICBLOCK, basicBlockClass));
    // The block is set up before the lock is released, so a walk under the lock does not meet a
    // half-filled record.
    block->initialise(address, stateWord);
    ManagerSpinLock::unlock(&lock, thread);
    return block;
}

BasicBlock* TaggedMemoryPool::allocateBlockWithCode(uint64_t targetCode, ThreadContext* thread)
{
    ManagerSpinLock::lock(&lock, thread);
    ++ordinaryBlockCount;
    BasicBlock* block =
        static_cast<BasicBlock*>(allocateRecord(KIND_BASICBLOCK, basicBlockClass));
    block->initialiseWithCode(targetCode);
    ManagerSpinLock::unlock(&lock, thread);
    return block;
}

BasicBlock* TaggedMemoryPool::allocateBorderBlock(SubjectAddress address, uint64_t stateWord,
                                                  ThreadContext* thread)
{
    ManagerSpinLock::lock(&lock, thread);
    ++borderBlockCount;
    // Border blocks are BasicBlocks too but come from the 96-byte exit class, which lets
    // unlinkAllBlocks reach them without visiting ordinary blocks.
    BasicBlock* block = static_cast<BasicBlock*>(allocateRecord(KIND_EXIT, exitClass));
    block->initialiseBorder(address, stateWord);
    ManagerSpinLock::unlock(&lock, thread);
    return block;
}

EntryBorderGuardBlock* TaggedMemoryPool::allocateGuard(BasicBlock* borderBlock,
                                                       Partition* partition,
                                                       ThreadContext* thread)
{
    ManagerSpinLock::lock(&lock, thread);
    void* record = allocateRecord(KIND_ENTRY, entryClass);
    ManagerSpinLock::unlock(&lock, thread);
    // Built outside the lock: it looks up (and may create) its target block in this pool.
    return new (record) EntryBorderGuardBlock(borderBlock, partition, thread);
}

void* TaggedMemoryPool::allocateSuccessorCache(ThreadContext* thread)
{
    ManagerSpinLock::lock(&lock, thread);
    void* record = allocateRecord(KIND_SUCC_INFO, successorClass);
    ManagerSpinLock::unlock(&lock, thread);
    return record;
}

BasicBlockCodeInfo* TaggedMemoryPool::allocateCodeInfo(ThreadContext* thread)
{
    ManagerSpinLock::lock(&lock, thread);
    // Made at first need and under the lock, so that two threads cannot each make the class and
    // lose one.
    if (!codeInfoClass) {
        codeInfoClass = makeRecordClass(KIND_BBEXTRAINFO);
    }
    BasicBlockCodeInfo* info =
        static_cast<BasicBlockCodeInfo*>(allocateRecord(KIND_BBEXTRAINFO, codeInfoClass));
    info->initialise();
    ManagerSpinLock::unlock(&lock, thread);
    return info;
}

// --- Release ---

void TaggedMemoryPool::release(void* successorCache, ThreadContext* thread)
{
    ManagerSpinLock::lock(&lock, thread);
    pushFree(successorClass, successorCache);
    ManagerSpinLock::unlock(&lock, thread);
}

// The guard must come from this pool, as its record goes on this pool's list. The block it guards
// is cut loose first; otherwise that block would keep pointing at a record that the next
// allocateGuard may reuse.
void TaggedMemoryPool::releaseGuard(EntryBorderGuardBlock* guard)
{
    if (BasicBlock* source = guard->sourceBlock) {
        source->entryBorderGuard = nullptr;
        source->partition = nullptr;
    }
    if (guard->codeInfo) {
        guard->codeInfo->freeOwnedBuffers();
    }
    ThreadContext* thread = callingThreadContext();
    ManagerSpinLock::lock(&lock, thread);
    pushFree(entryClass, guard);
    ManagerSpinLock::unlock(&lock, thread);
}

void TaggedMemoryPool::releaseCodeInfo(BasicBlockCodeInfo* codeInfo, ThreadContext* thread)
{
    ManagerSpinLock::lock(&lock, thread);
    codeInfo->freeOwnedBuffers();
    ManagerSpinLock::unlock(&lock, thread);
}

namespace {

struct UnlinkPass {
    TaggedMemoryPool* pool;
};

// Does the work of releaseGuard for one record of a walk. unlinkAllBlocks already holds the lock,
// so the record is put on the free list here directly. The walk has worked out the next record
// before this call, so overwriting the link word does no harm.
void unlinkGuard(uint8_t* record, void* argument)
{
    TaggedMemoryPool* pool = static_cast<UnlinkPass*>(argument)->pool;
    EntryBorderGuardBlock* guard = reinterpret_cast<EntryBorderGuardBlock*>(record);
    if (BasicBlock* source = guard->sourceBlock) {
        source->entryBorderGuard = nullptr;
        source->partition = nullptr;
    }
    if (guard->codeInfo) {
        guard->codeInfo->freeOwnedBuffers();
    }
    RecordClass* entries = pool->entryClass;
    *reinterpret_cast<void**>(record) = entries->freeList;
    entries->freeList = record;
    *reinterpret_cast<uint32_t*>(record + entries->freeMarkOffset) = RecordClass::kFreeMark;
}

void detachBorderBlock(uint8_t* record, void*)
{
    reinterpret_cast<BasicBlock*>(record)->detachFromPartition();
}

void noteOwnedBuffers(uint8_t* record, void* argument)
{
    const BasicBlockCodeInfo* info = reinterpret_cast<const BasicBlockCodeInfo*>(record);
    for (uint32_t i = 0; i < BasicBlockCodeInfo::kOwnedBufferCount; ++i) {
        // The flag is only ever set, so after the walk it tells whether at least one record had a
        // buffer.
        if (info->ownedBuffers[i] != nullptr)
            *static_cast<bool*>(argument) = true;
    }
}

void rearmTrigger(uint8_t* record, void*)
{
    reinterpret_cast<BasicBlock*>(record)->setTriggerWord(static_cast<uint32_t>(TRIGGER_THRESHOLD));
}

}  // namespace

// Two passes cut the two directions: the entry class holds the guards through which other blocks
// lead into this pool, the exit class the border blocks that lead out. The free mark keeps the
// first pass off guards that were already released.
void TaggedMemoryPool::unlinkAllBlocks()
{
    ThreadContext* thread = callingThreadContext();
    UnlinkPass pass{this};
    ManagerSpinLock::lock(&lock, thread);
    entryClass->forEachRecordInUse(unlinkGuard, &pass);
    ManagerSpinLock::unlock(&lock, thread);
    // Guards of this pool's border blocks lie in other pools, whose locks they take.
    ManagerSpinLock::lock(&lock, thread);
    exitClass->forEachRecordInUse(detachBorderBlock, nullptr);
    borderBlockCount = 0;
    ManagerSpinLock::unlock(&lock, thread);
}

bool TaggedMemoryPool::holdsProcessLocalBuffers()
{
    bool found = false;
    // Without the class no code information was ever allocated since construction or the last
    // reset, so the answer is false without taking the lock.
    if (codeInfoClass != nullptr) {
        ThreadContext* thread = callingThreadContext();
        ManagerSpinLock::lock(&lock, thread);
        codeInfoClass->forEachRecordInUse(noteOwnedBuffers, &found);
        ManagerSpinLock::unlock(&lock, thread);
    }
    return found;
}

int TaggedMemoryPool::prepareForCacheWrite()
{
    // Another process maps the code where the links' records are not: its exits jump through
    // the code pointers.
    BlockLinkTable::unlinkPool(this);
    if (MAP_MSC_REGIONS_ON_DEMAND) {
        MemorySourceChunk* chunk = memorySource()->firstChunk();
        for (;;) {
            // Cuts each chunk's mapped length down to the part that has been filled.
            chunk->mappedLength = chunk->fillOffset;
            // The last chunk links to itself rather than to null, so this test ends the loop.
            if (chunk->link == chunk) {
                break;
            }
            chunk = chunk->link;
        }
    }
    // With the switch off, the blocks keep their current trigger words in the saved cache.
    if (!SBC_RESET_COUNTDOWN) {
        return 1;
    }
    // Puts each ordinary block's trigger word back to the threshold, so the counts of this run are
    // not carried over; border blocks belong to another class and are not visited.
    basicBlockClass->forEachRecordInUse(rearmTrigger, nullptr);
    return 1;
}

// --- Lazily made members ---

BlockMap* TaggedMemoryPool::getBlockMap()
{
    // Built in the pool's own source, so a reset of the source takes the map's memory with it and
    // the pointer must be cleared then.
    if (!blockMap) {
        MemoryRegion* region =
            memorySource()->getRegion(sizeof(BlockMap), REGION_BLOCKDIRECTORY, false, 0, nullptr);
        blockMap = new (region->take(sizeof(BlockMap))) BlockMap(memorySource());
    }
    return blockMap;
}

BasicBlock* TaggedMemoryPool::getFlushBlock(ThreadContext* thread)
{
    if (!flushBlock) {
        // One block per pool, whose code is the cache flush stub. It is an ordinary basic-block
        // record and is counted as one; after a reset the next call makes a new one.
        flushBlock = allocateBlockWithCode(currentOrderEntry(glue::cacheFlushStub()), thread);
    }
    return flushBlock;
}
