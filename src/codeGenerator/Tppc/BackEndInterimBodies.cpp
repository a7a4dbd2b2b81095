// Operations of the back end whose code belongs to the block entry check, which is not built
// yet: reaching one is fatal rather than silently planting nothing.
#include "codeGenerator/Tppc/BackEnd.h"

#include "errorManager/tamber/ErrorCatalogue.h"

void BackEnd::plantEntryCheck(BasicBlock* block, bool useLabel, Tlabel recordLabel)
{
    (void)block;
    (void)useLabel;
    (void)recordLabel;
    reportUnimplementedSection(HELIART_REPORT_STATE());
}
