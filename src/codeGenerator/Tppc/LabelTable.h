// Block-local labels, their bindings to addresses and the fix-ups that wait for them.
#ifndef HELIART_CODEGENERATOR_TPPC_LABELTABLE_H
#define HELIART_CODEGENERATOR_TPPC_LABELTABLE_H

#include "irConstructor/common/Tlabel.h"
#include "translationDataManager/common/TargetCodeBuffer.h"
#include "utility/pools/MemoryPool.h"

#include <stdint.h>

// Label 0 is never handed out after a reset.

enum LabelFixupKind : uint32_t {
    kBranchFixup = 0,            // b over a nop placeholder
    kConditionalBranchFixup = 1, // bc over a condition word
    kAddressStoreFixup = 2,      // the label's 64-bit address in 8 bytes
    kAddressLoadFixup = 3,       // load of the address into a register, 5 words
};

struct LabelFixup {
    uint32_t kind;
    Tlabel label;
    TargetAddress site;
};

struct LabelBinding {
    Tlabel label;
    TargetAddress address;
    LabelBinding* next;
    uint32_t bucket;
};

class LabelTable {
public:
    static constexpr uint32_t kBucketCount = 73;

    LabelTable();
    ~LabelTable();
    LabelTable(const LabelTable&) = delete;
    LabelTable& operator=(const LabelTable&) = delete;

    // The next label; 0 once all 65535 of a block are used up.
    Tlabel takeLabel();
    bool labelsExhausted() const { return labelCounter_ == 0xFFFF; }

    // A label keeps its first binding; later ones are ignored.
    void bindLabel(Tlabel label, TargetAddress address);
    // The bound address, or null when the label is not bound.
    const LabelBinding* findBinding(Tlabel label) const;

    // Takes ownership of the record; one already in the list is not added twice.
    void addFixup(LabelFixup* fixup);
    // A new record, kept in the list's own node: no allocation of its own per fix-up.
    void addFixup(const LabelFixup& fixup);

    // Walks the fix-ups in the order they were recorded.
    LabelFixup* firstFixup();
    LabelFixup* nextFixup();

    // Empties the table for the next block; the first chunk of each pool stays.
    void reset();

    uint32_t bindingCount() const { return bindingCount_; }
    uint32_t fixupCount() const;

private:
    struct FixupNode {
        LabelFixup* record; // the caller's, or `held`
        FixupNode* next;
        LabelFixup held;
    };

    void appendFixupNode(FixupNode* node);

    static uint32_t bucketOf(Tlabel label) { return (label >> 2) % kBucketCount; }

    uint16_t labelCounter_;
    MemoryPool fixupNodePool_;
    FixupNode* firstFixupNode_;
    FixupNode* lastFixupNode_;
    FixupNode* fixupCursor_;
    LabelBinding** buckets_;
    uint32_t bucketCount_;
    uint32_t bindingCount_;
    MemoryPool bindingPool_;
};

#endif
