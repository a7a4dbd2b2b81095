/*
 * Recognises twelve indexed loads and stores by their primary opcode and then their extended
 * opcode, which a table maps to whether the instruction stores.
 */
#include "translationDataManager/common/SubjectAccessInstruction.h"

namespace {

constexpr uint32_t kPrimaryIndexed = 31;

struct IndexedAccess {
    uint32_t extendedOpcode;
    bool isStore;
};

constexpr IndexedAccess kIndexedAccesses[] = {
    {87, false},   // lbzx
    {279, false},  // lhzx
    {23, false},   // lwzx
    {21, false},   // ldx
    {790, false},  // lhbrx
    {534, false},  // lwbrx
    {215, true},   // stbx
    {407, true},   // sthx
    {151, true},   // stwx
    {149, true},   // stdx
    {918, true},   // sthbrx
    {662, true},   // stwbrx
};

} // namespace

bool SubjectAccessInstruction::decode(uint32_t word, SubjectAccessInstruction* out)
{
    if (word >> 26 != kPrimaryIndexed)
        return false;
    // The extended opcode is the ten bits above the lowest one: 0x7C64282E gives 23, an lwzx, with
    // target register 3.
    const uint32_t extended = (word >> 1) & 0x3FF;
    for (const IndexedAccess& access : kIndexedAccesses) {
        if (access.extendedOpcode == extended) {
            out->isStore = access.isStore;
            // For a store the same field names the register being stored, so only a load has a
            // destination here.
            out->targetRegister = (word >> 21) & 31;
            return true;
        }
    }
    return false;
}
