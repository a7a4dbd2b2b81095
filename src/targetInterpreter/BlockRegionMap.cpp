// Loading and searching the region data behind a block's code.
#include "targetInterpreter/BlockRegionMap.h"

#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/exceptions/common/FaultDataDecoding.h"
#include "subjectMachineStateManager/exceptions/common/FaultMapCache.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/TargetCodeBuffer.h"
#include "translationDataManager/common/TargetCodeRegionList.h"

namespace {

constexpr uint32_t kNodesPerArray = 7;
constexpr uint64_t kEntrySize = 64;
constexpr uint64_t kStubOffset = 16;

uint64_t loadBigEndian64(TargetAddress at)
{
    return (uint64_t(loadBigEndianWord(at)) << 32) | loadBigEndianWord(at + 4);
}

} // namespace

BlockRegionMap::BlockRegionMap()
    : nodes_(sizeof(Node), kNodesPerArray), first_(nullptr), last_(nullptr), cursor_(nullptr),
      low_(0), high_(0)
{
}

void BlockRegionMap::release()
{
    nodes_.empty();
    first_ = last_ = cursor_ = nullptr;
}

void BlockRegionMap::append(BasicBlock* block, TargetAddress start, TargetAddress stub)
{
    Node* node = static_cast<Node*>(nodes_.allocate());
    *node = Node{block, start, stub, nullptr};
    if (last_ != nullptr)
        last_->next = node;
    else
        first_ = node;
    last_ = node;
}

void BlockRegionMap::loadForAddress(TargetAddress address)
{
    release();
    low_ = address;
    high_ = 0;
    // The scans stop at the end of the code region holding the address: an address outside
    // generated code, or a block without region data, leaves the map empty.
    uint64_t end = 0;
    if (!TargetCodeRegionList::endOfRegionHolding(address, &end))
        return;
    TargetAddress at = (address + 3) & ~TargetAddress(3);
    while (at + 4 <= end && loadBigEndianWord(at) != kEndOfCode)
        at += 4;
    if (at + 4 > end)
        return;
    high_ = at;
    uint32_t marker = 0;
    while (at + 4 <= end) {
        marker = loadBigEndianWord(at);
        if (marker == kPlainMarker || marker == kGroupMarker)
            break;
        at += 4;
    }
    if (at + 4 > end)
        return;
    if (marker == kPlainMarker) {
        if (at + 12 > end)
            return;
        BasicBlock* block = reinterpret_cast<BasicBlock*>(loadBigEndian64(at + 4));
        append(block, block->getTargetCodePtr(), 0);
        return;
    }
    if (at + 8 > end)
        return;
    const uint32_t count = loadBigEndianWord(at + 4);
    TargetAddress entry = (at + 8 + 7) & ~TargetAddress(7);
    for (uint32_t k = 0; k < count && entry + kEntrySize <= end; ++k, entry += kEntrySize) {
        uint64_t block = loadBigEndian64(entry);
        if (swapModeReversesBytes())
            block = reverseBytes(block);
        append(reinterpret_cast<BasicBlock*>(block), loadBigEndian64(entry + 8),
               entry + kStubOffset);
    }
}

BlockRegion BlockRegionMap::findRegion(TargetAddress address)
{
    const BlockRegion none{nullptr, 0, 0};
    if (first_ == nullptr)
        return none;
    if (first_ == last_) {
        if (low_ <= address && address < high_)
            return BlockRegion{first_->block, first_->start, first_->stub};
        return none;
    }
    for (cursor_ = first_; cursor_->next != nullptr; cursor_ = cursor_->next)
        if (cursor_->start <= address && address < cursor_->next->start)
            return BlockRegion{cursor_->block, cursor_->start, cursor_->stub};
    if (last_->start <= address && address < high_)
        return BlockRegion{last_->block, last_->start, last_->stub};
    return none;
}

TargetAddress BlockRegionMap::stubForSite(TargetAddress site)
{
    FaultMapCache cache;
    FaultDataDecoding::decodeBlock(site, &cache);
    if (cache.count == 0)
        return 0;
    BlockRegionMap map;
    map.loadForAddress(cache.codeStart);
    return map.findRegion(site).stub;
}
