// Label bindings in a 73-bucket hash and the fix-up list, both from per-block pools.
#include "codeGenerator/Tppc/LabelTable.h"

#include "utility/pools/PoolErrors.h"

#include <stdlib.h>

// Tracks the labels of one block: it numbers them, records the address bound to each and queues
// the fix-ups that refer to them. Bindings go to the head of a hash chain; fix-ups go to the tail
// of a list, which firstFixup and nextFixup walk through one shared cursor. reset() must run
// between blocks, because numbering starts again at 1.
LabelTable::LabelTable()
    : labelCounter_(0),
      fixupNodePool_(sizeof(FixupNode), 7),
      firstFixupNode_(nullptr),
      lastFixupNode_(nullptr),
      fixupCursor_(nullptr),
      buckets_(static_cast<LabelBinding**>(calloc(kBucketCount, sizeof(LabelBinding*)))),
      bucketCount_(kBucketCount),
      bindingCount_(0),
      bindingPool_(sizeof(LabelBinding), 20)
{
    if (!buckets_)
        reportPoolExhausted();
}

LabelTable::~LabelTable()
{
    // Must precede free: reset writes to every bucket and deletes the records the list owns.
    reset();
    free(buckets_);
}

Tlabel LabelTable::takeLabel()
{
    // Wrapping would hand out labels that are already bound in this block.
    if (labelsExhausted())
        return 0;
    return ++labelCounter_;
}

void LabelTable::bindLabel(Tlabel label, TargetAddress address)
{
    if (findBinding(label))
        return;
    uint32_t bucket = bucketOf(label);
    LabelBinding* binding = static_cast<LabelBinding*>(bindingPool_.allocate());
    binding->label = label;
    binding->address = address;
    // Chains mix labels: 300 >> 2 is 75, bucket 2, which labels 8 to 11 share.
    binding->next = buckets_[bucket];
    binding->bucket = bucket;
    buckets_[bucket] = binding;
    ++bindingCount_;
}

const LabelBinding* LabelTable::findBinding(Tlabel label) const
{
    for (const LabelBinding* b = buckets_[bucketOf(label)]; b; b = b->next)
        if (b->label == label)
            return b;
    return nullptr;
}

void LabelTable::addFixup(LabelFixup* fixup)
{
    // Compares pointers, not contents, so two records with equal fields both stay.
    for (FixupNode* n = firstFixupNode_; n; n = n->next)
        if (n->record == fixup)
            return;
    FixupNode* node = static_cast<FixupNode*>(fixupNodePool_.allocate());
    node->record = fixup;
    appendFixupNode(node);
}

void LabelTable::addFixup(const LabelFixup& fixup)
{
    FixupNode* node = static_cast<FixupNode*>(fixupNodePool_.allocate());
    node->held = fixup;
    // The record points into its own node, so a node must never be copied or moved.
    node->record = &node->held;
    appendFixupNode(node);
}

void LabelTable::appendFixupNode(FixupNode* node)
{
    node->next = nullptr;
    if (lastFixupNode_)
        lastFixupNode_->next = node;
    else
        firstFixupNode_ = node;
    lastFixupNode_ = node;
}

LabelFixup* LabelTable::firstFixup()
{
    fixupCursor_ = firstFixupNode_;
    return fixupCursor_ ? fixupCursor_->record : nullptr;
}

LabelFixup* LabelTable::nextFixup()
{
    if (fixupCursor_)
        fixupCursor_ = fixupCursor_->next;
    return fixupCursor_ ? fixupCursor_->record : nullptr;
}

uint32_t LabelTable::fixupCount() const
{
    uint32_t n = 0;
    for (const FixupNode* node = firstFixupNode_; node; node = node->next)
        ++n;
    return n;
}

void LabelTable::reset()
{
    labelCounter_ = 0;
    bindingPool_.empty();
    for (uint32_t i = 0; i < bucketCount_; ++i)
        buckets_[i] = nullptr;
    bindingCount_ = 0;
    FixupNode* node = firstFixupNode_;
    while (node) {
        // Read before release, after which the node's memory belongs to the pool again.
        FixupNode* next = node->next;
        // Only records passed by pointer are separate heap objects; a held one goes with its node.
        if (node->record != &node->held)
            delete node->record;
        fixupNodePool_.release(node);
        node = next;
    }
    firstFixupNode_ = lastFixupNode_ = fixupCursor_ = nullptr;
}
