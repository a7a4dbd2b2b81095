#include "fuse/Slinux-Sx86/SegmentReload.h"

#include "irConstructor/Sx86/X86DataManagement.h"
#include "irConstructor/Sx86/X86DescriptorImages.h"
#include "translationDataManager/common/SubjectStateWord.h"

#include <initializer_list>

using namespace stateword;

void reloadSegmentRegister(ThreadContext* t, uint64_t* stateWord, RegisterID reg, uint32_t selector)
{
    X86Descriptor descriptor;
    const bool found = selector != 0 && x86DescriptorOfSelector(t, selector, &descriptor);
    const bool changed = (readRegister(t, reg) & 0xFFFF) != (selector & 0xFFFF);
    X86DataManagement::setRegister(t, reg, selector);
    X86DataManagement::setRegister(t, RegisterID(REG_ES_BASE + (reg - REG_ES)),
                                   found ? descriptor.base() : 0);
    X86DataManagement::setRegister(t, RegisterID(REG_ES_LIMIT + (reg - REG_ES)),
                                   found ? descriptor.limit() : 0);
    // An FS or GS selector put back unchanged keeps its checks as they were (the null FS a
    // thread starts with stays unchecked); another is checked as a load. Their bases are always
    // added; ES, SS and DS add theirs while they hold a non-standard selector.
    const uint64_t checked = segmentCheckBit(reg);
    if (checked != 0 && (changed || (reg != REG_FS && reg != REG_GS)))
        *stateWord = segmentAccessesChecked(t, selector) ? (*stateWord | checked) : (*stateWord & ~checked);
    if (reg == REG_FS || reg == REG_GS)
        return;
    const uint64_t mark = 1ull << (kSelectorShift + (reg - REG_ES));
    const uint32_t flat = reg == REG_CS ? kStandardCodeSelector : kStandardDataSelector;
    uint64_t word = *stateWord & ~mark;
    if (selector != flat)
        word |= mark;
    const uint64_t sized = reg == REG_CS ? kCode16 : reg == REG_SS ? kStack16 : 0;
    word &= ~sized;
    if (selector != flat && found && !descriptor.is32Bit())
        word |= sized;
    *stateWord = word;
}

void loadHandlerSegments(ThreadContext* t, uint64_t* stateWord)
{
    reloadSegmentRegister(t, stateWord, REG_CS, kStandardCodeSelector);
    for (RegisterID reg : {REG_SS, REG_DS, REG_ES})
        reloadSegmentRegister(t, stateWord, reg, kStandardDataSelector);
}
