// The regions of one block's code (memory-consistency mode 3): from any address inside
// generated code, the subject block that the code belongs to, read from the region data behind
// the block's end-of-code word. Built by its user for one lookup.
#ifndef HELIART_TARGETINTERPRETER_BLOCKREGIONMAP_H
#define HELIART_TARGETINTERPRETER_BLOCKREGIONMAP_H

#include "utility/pools/MemoryPool.h"

#include <stdint.h>

class BasicBlock;
typedef uint64_t TargetAddress;

struct BlockRegion {
    BasicBlock* block;
    TargetAddress start;
    TargetAddress stub;  // the member entry's stub area; 0 for a plain block
};

class BlockRegionMap {
public:
    BlockRegionMap();

    // Empties the map and loads the region data of the block whose code holds the address.
    void loadForAddress(TargetAddress address);
    BlockRegion findRegion(TargetAddress address);
    BasicBlock* findBlock(TargetAddress address) { return findRegion(address).block; }
    // The stub area of the group member whose code holds the site, 0 for a plain block: the
    // block's code start from its fault data, the member from the region data.
    static TargetAddress stubForSite(TargetAddress site);

    // The marker words of the region data.
    static constexpr uint32_t kEndOfCode = 0xFCFFFFFC;
    static constexpr uint32_t kPlainMarker = 0xDEADBEEF;
    static constexpr uint32_t kGroupMarker = 0xCAFEBABE;

private:
    struct Node {
        BasicBlock* block;
        TargetAddress start;
        TargetAddress stub;
        Node* next;
    };

    void release();
    void append(BasicBlock* block, TargetAddress start, TargetAddress stub);

    MemoryPool nodes_;
    Node* first_;
    Node* last_;
    Node* cursor_;
    TargetAddress low_;
    TargetAddress high_;
};

#endif
