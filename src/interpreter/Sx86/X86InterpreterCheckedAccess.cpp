// Checked data accesses: while the tag asks for them, each access through FS or GS must pass its
// segment's checks (#GP, SIGSEGV with SI_KERNEL and no address) and, while EFLAGS.AC is set, each
// access must be aligned to its size (#AC, SIGBUS with BUS_ADRALN and no address), as x86 Linux
// raises them.
#include "interpreter/Sx86/X86Interpreter.h"

#include "interpreter/Sx86/X86TrapCodes.h"
#include "irConstructor/Sx86/X86DescriptorImages.h"
#include "translationDataManager/common/SubjectStateWord.h"

#include <signal.h>

static_assert(kTagCheckedAlignment == stateword::kCheckedAlignment &&
                  kTagCheckedFs == stateword::kCheckedFs && kTagCheckedGs == stateword::kCheckedGs,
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
    checkedSegment = (seg == REG_FS || seg == REG_GS) ? seg : 0;
    checkedOffset = offset;
    checkedLinear = linear;
}

void X86Interpreter::checkAccess(uint32_t address, uint32_t size, bool write)
{
    const uint64_t segmentBit = checkedSegment == REG_FS ? kTagCheckedFs
                                : checkedSegment == REG_GS ? kTagCheckedGs : 0;
    const uint32_t past = address - checkedLinear;
    if ((tag & segmentBit) != 0 && past < kLongestOperand) {
        const uint32_t selector = readRegister(RegisterID(checkedSegment)) & 0xFFFF;
        if (!segmentAccessAllowed(owner, selector, checkedOffset + past, size, write)) {
            raiseFault(SIGSEGV, kTrapGeneralProtection, kSiKernel, 0);
            return;
        }
    }
    if ((tag & kTagCheckedAlignment) != 0 && (address & (alignmentOf(size) - 1)) != 0)
        raiseFault(SIGBUS, kTrapAlignmentCheck, BUS_ADRALN, 0);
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
    if (sreg != REG_FS && sreg != REG_GS)
        return;
    const uint64_t bit = sreg == REG_FS ? kTagCheckedFs : kTagCheckedGs;
    if (segmentAccessesChecked(owner, selector & 0xFFFF))
        tag |= bit;
    else
        tag &= ~bit;
}
