// Moving label bindings and fix-up sites along with a stretch of code that was moved.
#include "codeGenerator/Tppc/LabelTable.h"

void LabelTable::shiftRange(TargetAddress low, TargetAddress high, int64_t delta)
{
    // A label bound at high belongs to the stretch's end and moves with it; a fix-up site at
    // high is the first word after the stretch and stays.
    for (uint32_t i = 0; i < bucketCount_; ++i)
        for (LabelBinding* b = buckets_[i]; b; b = b->next)
            if (b->address >= low && b->address <= high)
                b->address += delta;
    for (FixupNode* n = firstFixupNode_; n; n = n->next)
        if (n->record->site >= low && n->record->site < high)
            n->record->site += delta;
}
