// Checked data accesses: while the tag asks for them, each access through a checked ES, SS, DS,
// FS or GS segment, and each through a CS override, must pass its segment's checks (#GP, SIGSEGV
// with SI_KERNEL and no address; #SS, SIGBUS, through SS) and, while EFLAGS.AC is set, each
// access must be aligned to its size (#AC, SIGBUS with BUS_ADRALN and no address), as x86 Linux
// raises them.
#include "interpreter/Sx86/X86Interpreter.h"

#include "interpreter/Sx86/X86TrapCodes.h"
#include "irConstructor/Sx86/X86DescriptorImages.h"
#include "translationDataManager/common/SubjectStateWord.h"

#include <signal.h>

static_assert(kTagCheckedAlignment == stateword::kCheckedAlignment &&
                  kTagCheckedFs == stateword::kCheckedFs && kTagCheckedGs == stateword::kCheckedGs &&
                  kTagCheckedEs == stateword::kCheckedEs && kTagCheckedSs == stateword::kCheckedSs &&
                  kTagCheckedDs == stateword::kCheckedDs && kTagCheckedAccess == stateword::kCheckedAccess,
              "the interpreter's tag and the state word share the check bits");

namespace {

// The bytes past a segmented access's first that belong to it (a 10-byte x87 value, an
// environment image): a later access further away is another operand's.
constexpr uint32_t kLongestOperand = 108;

// x86 aligns a 10-byte x87 value to 8 bytes, as it does a 64-bit one.
uint32_t alignmentOf(uint32_t size) { return size >= 8 ? 8 : size; }

} // namespace

void X86Interpreter::noteSegmentedAccess(uint32_t seg, uint32_t offset, uint32_t linear)
{
    // Code segments are never writable: every access through a CS override is checked.
    const bool checked = seg == REG_CS || (tag & stateword::segmentCheckBit(seg)) != 0;
    checkedSegment = checked ? seg : 0;
    checkedOffset = offset;
    checkedLinear = linear;
}

void X86Interpreter::checkAccess(uint32_t address, uint32_t size, bool write)
{
    const uint32_t past = address - checkedLinear;
    if (checkedSegment != 0 && past < kLongestOperand) {
        const uint32_t selector = readRegister(RegisterID(checkedSegment)) & 0xFFFF;
        if (!segmentAccessAllowed(owner, selector, checkedOffset + past, size, write)) {
            if (checkedSegment == REG_SS)
                raiseFault(SIGBUS, kTrapStackSegment, kSiKernel, 0);
            else
                raiseFault(SIGSEGV, kTrapGeneralProtection, kSiKernel, 0);
            return;
        }
    }
    if ((tag & kTagCheckedAlignment) != 0 && (address & (alignmentOf(size) - 1)) != 0)
        raiseFault(SIGBUS, kTrapAlignmentCheck, BUS_ADRALN, 0);
    if (watching)
        checkAccessWatched(address, size, write);
}

void X86Interpreter::refreshAlignmentCheck()
{
    if (readRegister(REG_AC) & 1)
        tag |= kTagCheckedAlignment;
    else
        tag &= ~kTagCheckedAlignment;
}

void X86Interpreter::refreshSegmentChecks(RegisterID sreg, uint32_t selector)
{
    const uint64_t bit = stateword::segmentCheckBit(sreg);
    if (bit == 0)
        return;
    if (segmentAccessesChecked(owner, selector & 0xFFFF))
        tag |= bit;
    else
        tag &= ~bit;
}
