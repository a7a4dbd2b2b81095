// TEMPORARY: storage of the stand-in group-block state and switches.
#include "codeGenerator/common/CodeGenInterimServices.h"

#include "errorManager/tamber/ErrorCatalogue.h"

namespace codeGenInterim {

GroupBlockState groupBlock;
bool INTER_BLOCK_REG_MAPPING = false;
uint32_t PROLOGUE_LOADS_POLICY = 0;
bool COMPUTED_SUCCESSOR_SHORTCUTS = false;

static Tlabel noMemberRecords(const GroupMemberRecord*)
{
    reportUnimplementedSection(HELIART_REPORT_STATE());
    return 0;
}
Tlabel (*groupMemberLabel)(const GroupMemberRecord* member) = noMemberRecords;

} // namespace codeGenInterim
