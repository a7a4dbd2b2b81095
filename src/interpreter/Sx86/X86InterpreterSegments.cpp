// Segment registers from the subject's descriptor tables: the GDT copy (32 entries) and the
// LDT copy (8192 entries), arrays of little-endian Linux i386 user_desc records.
#include "interpreter/Sx86/X86Interpreter.h"

#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/SwapMode.h"

#include <string.h>

namespace {

// Turns a selector into the limit, base and tag bits that the interpreter keeps for a segment
// register. The selector picks a 16-byte record in one of two tables, whose addresses come from
// the thread's register block. A failed lookup returns before any tag or slot changes, so callers
// can raise a fault with the old segment intact; on success they store the selector themselves.
constexpr uint32_t kGdtEntries = 32;
constexpr uint32_t kLdtEntries = 8192;
constexpr uint32_t kStandardCode = 0x23;
constexpr uint32_t kStandardData = 0x2B;
constexpr uint32_t kSeg32Bit = 1u << 0;
constexpr uint32_t kLimitInPages = 1u << 4;

struct UserDesc {
    uint32_t entry, base, limit, flags;
};

uint32_t littleEndian32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

// The descriptor record of a selector; false when the selector names no entry of its table.
static bool findDescriptor(ThreadContext* owner, uint32_t selector, UserDesc* out)
{
    bool local = (selector & 4) != 0;
    // The low two bits, the requested privilege level, play no part in the lookup: 0x2B gives GDT
    // entry 5.
    uint32_t index = (selector & 0xFFFF) >> 3;
    if (index >= (local ? kLdtEntries : kGdtEntries))
        return false;
    uint64_t table;
    memcpy(&table, &owner->registerBlock[local ? REG_LDTR : REG_GDTR], sizeof table);
    // Only the table address follows the swap mode; the records are assembled byte by byte and
    // need no reversal.
    if (swapModeReversesBytes())
        table = reverseBytes(table);
    if (table == 0)
        return false;
    const uint8_t* record = reinterpret_cast<const uint8_t*>(table) + 16 * index;
    out->entry = littleEndian32(record);
    out->base = littleEndian32(record + 4);
    out->limit = littleEndian32(record + 8);
    out->flags = littleEndian32(record + 12);
    return true;
}

bool X86Interpreter::loadSegmentRegister(RegisterID sreg, uint32_t selector)
{
    UserDesc desc;
    if (!findDescriptor(owner, selector, &desc))
        return false;
    uint32_t base = desc.base;
    // A descriptor holds 20 bits of limit.
    uint32_t limit = desc.limit & 0xFFFFF;
    // A page limit covers its last page whole: 0 becomes 0xFFF, and 0xFFFFF becomes 0xFFFFFFFF.
    if (desc.flags & kLimitInPages)
        limit = (limit << 12) | 0xFFF;
    uint64_t bit = 1ull << (kTagSegmentShift + sreg - REG_ES);
    switch (sreg) {
    case REG_CS:
        if (selector == kStandardCode) {
            tag &= ~(bit | kTagCode16);
            base = 0;
        } else {
            // The 16-bit mark is cleared first, so one left by an earlier load cannot survive a
            // 32-bit descriptor.
            tag = (tag | bit) & ~kTagCode16;
            if (!(desc.flags & kSeg32Bit))
                tag |= kTagCode16;
        }
        break;
    case REG_SS:
        if (selector == kStandardData) {
            tag &= ~(bit | kTagStack16);
            base = 0;
        } else {
            tag = (tag | bit) & ~kTagStack16;
            if (!(desc.flags & kSeg32Bit))
                tag |= kTagStack16;
        }
        break;
    case REG_ES:
    case REG_DS:
        // Unlike CS and SS, these keep the descriptor's base even for the standard selector.
        if (selector == kStandardData)
            tag &= ~bit;
        else
            tag |= bit;
        break;
    default:
        break;
    }
    writeSlot(RegisterID(sreg + 42), limit);
    writeSlot(RegisterID(sreg + 36), base);
    refreshSegmentChecks(sreg, selector);
    return true;
}
