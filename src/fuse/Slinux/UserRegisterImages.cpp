// The i386 user_regs and x87 register images of a thread, and the 108-byte x87 area of the
// ptrace calls in subject memory.
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/Slinux/X87RegisterImage.h"

#include "irConstructor/Sx86/X86DataManagement.h"
#include "irConstructor/Sx86/X86LazyState.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/SubjectStateWord.h"

#include <string.h>

namespace {

constexpr uint32_t kEflagsMask = 0x3f7fd7;
constexpr unsigned kEflagsTrapBit = 8;
constexpr unsigned kEflagsAlignmentBit = 18;
constexpr unsigned kEflagsNestedTaskBit = 14;

struct FlagBit {
    RegisterID slot;
    unsigned bit;
};

// The EFLAGS bits kept in flag slots (DF and TF live in the state word).
constexpr FlagBit kFlagBits[] = {
    {REG_ID, 21}, {REG_AC, 18}, {REG_NT, kEflagsNestedTaskBit}, {REG_OF, 11}, {REG_SF, 7},
    {REG_ZF, 6},  {REG_AF, 4},  {REG_PF, 2},  {REG_CF, 0},
};

// user_regs_struct order.
constexpr RegisterID kUserRegs[17] = {REG_EBX, REG_ECX, REG_EDX, REG_ESI, REG_EDI, REG_EBP,
                                      REG_EAX, REG_DS,  REG_ES,  REG_FS,  REG_GS,  REG_ORIG_EAX,
                                      REG_EIP, REG_CS,  REG_EIP, REG_ESP, REG_SS};
constexpr unsigned kEipWord = 12;
constexpr unsigned kEflagsWord = 14;

bool isSegmentWord(unsigned index)
{
    return index >= 7 && index <= 10 ? true : index == 13 || index == 16;
}

} // namespace

uint32_t SubjectConventions::readStateRegister(ThreadContext* t, const uint64_t* stateWord,
                                               bool useWord, RegisterID reg, unsigned extension)
{
    if (reg <= REG_DI || reg == REG_DF)
        return X86DataManagement::getRegisterFromFlagsWord(t, stateWord, useWord, reg,
                                                           extension);
    return loadRegisterSlot(t->registerBlock, reg);
}

uint32_t SubjectConventions::getEflagsImage(ThreadContext* t, uint64_t stateWord)
{
    // Bit 1 is always one, and user mode always runs with interrupts enabled (IF).
    uint32_t eflags = 0x202;
    for (const FlagBit& flag : kFlagBits)
        if (loadRegisterSlot(t->registerBlock, flag.slot) != 0)
            eflags |= 1u << flag.bit;
    if ((stateWord & kWordDirectionFlag) != 0)
        eflags |= 1u << 10;
    if ((stateWord & kWordTrapFlag) != 0)
        eflags |= 1u << kEflagsTrapBit;
    return eflags & kEflagsMask;
}

void SubjectConventions::putEflagsImage(ThreadContext* t, uint64_t* stateWord, uint32_t eflags,
                                        EflagsWriter writer)
{
    // Neither sigreturn nor a tracer changes ID: only POPF does. sigreturn leaves NT as the
    // handler's code has it (x86 Linux does not restore it from the frame); a tracer sets it.
    for (const FlagBit& flag : kFlagBits)
        if (flag.slot != REG_ID && (flag.slot != REG_NT || writer == EflagsWriter::tracer))
            storeRegisterSlot(t->registerBlock, flag.slot, (eflags >> flag.bit) & 1);
    if ((eflags & (1u << 10)) != 0)
        *stateWord |= kWordDirectionFlag;
    else
        *stateWord &= ~kWordDirectionFlag;
    // TF set here (sigreturn, a tracer's registers) makes the thread step from where it resumes.
    if ((eflags & (1u << kEflagsTrapBit)) != 0)
        *stateWord |= kWordTrapFlag;
    else
        *stateWord &= ~kWordTrapFlag;
    // AC set here makes the thread's accesses checked for alignment from where it resumes.
    if ((eflags & (1u << kEflagsAlignmentBit)) != 0)
        *stateWord |= stateword::kCheckedAlignment;
    else
        *stateWord &= ~stateword::kCheckedAlignment;
}

void SubjectConventions::getUserRegs(uint32_t out[17], ThreadContext* t,
                                     SubjectExecutionState state)
{
    for (unsigned i = 0; i < 17; ++i) {
        uint32_t value = readStateRegister(t, &state.stateWord, true, kUserRegs[i], 0);
        out[i] = isSegmentWord(i) ? value & 0xffff : value;
    }
    out[kEipWord] = stateword::codeOffsetOf(t, state.stateWord, state.subjectAddress());
    out[kEflagsWord] = getEflagsImage(t, state.stateWord);
}

void SubjectConventions::putUserRegs(const uint32_t image[17], ThreadContext* t,
                                     SubjectExecutionState* state)
{
    for (unsigned i = 0; i < 17; ++i) {
        if (isSegmentWord(i) || i == kEipWord || i == kEflagsWord)
            continue;
        X86DataManagement::setRegister(t, kUserRegs[i], image[i]);
    }
    state->setSubjectAddress(stateword::linearOfCodeOffset(t, state->stateWord, image[kEipWord]));
    // The flags now live in their slots: the lazy record is rectified.
    state->stateWord &= ~kWordHeaderFieldMask;
    putEflagsImage(t, &state->stateWord, image[kEflagsWord], EflagsWriter::tracer);
}

void SubjectConventions::getFPXRegs(X87RegisterImage* out, ThreadContext* t,
                                    SubjectExecutionState state)
{
    memset(out, 0, sizeof *out);
    const uint64_t word = state.stateWord;
    out->swd = getX87StatusWord(t, &word);
    out->twd = getFullX87TagWord(t, word);
    const unsigned top = unsigned(word >> kWordTopShift) & 7;
    for (unsigned i = 0; i < 8; ++i) {
        const int p = int((top + i) & 7);
        if (((word >> (24 + p)) & 1) != 0)
            getX87Register(&out->st[i], t, word, state.addressWord, p);
    }
}

void SubjectConventions::putFPRegs(const X87RegisterImage* image, ThreadContext* t,
                                   SubjectExecutionState* state)
{
    setX87StatusWord(t, state, uint16_t(image->swd));
    applyPrecisionBit(&state->stateWord, uint16_t(image->twd));
    putX87Registers(t, state, uint16_t(image->twd), int((image->swd >> 11) & 7), image->st);
}

void SubjectConventions::readI387AreaFromSubject(SubjectAddress address, X87RegisterImage* out)
{
    uint32_t* words = &out->cwd;
    for (unsigned i = 0; i < 7; ++i)
        words[i] = loadSubjectU32(address + 4 * i);
    for (unsigned i = 0; i < 8; ++i) {
        const SubjectAddress at = address + 28 + 10 * i;
        out->st[i].significand =
            uint64_t(loadSubjectU32(at)) | uint64_t(loadSubjectU32(at + 4)) << 32;
        out->st[i].signExponent = loadSubjectU16(at + 8);
    }
}

void SubjectConventions::writeI387AreaToSubject(const X87RegisterImage* image,
                                                SubjectAddress address)
{
    const uint32_t* words = &image->cwd;
    for (unsigned i = 0; i < 7; ++i)
        storeSubjectU32(address + 4 * i, words[i]);
    for (unsigned i = 0; i < 8; ++i) {
        const SubjectAddress at = address + 28 + 10 * i;
        storeSubjectU32(at, uint32_t(image->st[i].significand));
        storeSubjectU32(at + 4, uint32_t(image->st[i].significand >> 32));
        storeSubjectU16(at + 8, image->st[i].signExponent);
    }
}
