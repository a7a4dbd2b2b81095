// The i386 note records of an x86 core file.
#include "fuse/Slinux-Sx86/X86CoreRecords.h"

#include "fuse/Slinux-Sx86/ELFWriter.h"
#include "fuse/Slinux-Sx86/Fuse.h"

#include "fuse/Slinux/ElfStackBuilder.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/X87RegisterImage.h"
#include "irConstructor/Sx86/X86DataManagement.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/PreciseExceptionLevel.h"

#include <string.h>
#include <unistd.h>

namespace {

// Serialises a thread's x86 state into fixed-size records byte by byte, so that neither the host's
// byte order nor its structure layout matters. Most registers come from the thread's register
// block, while the x87 stack top, the direction flag and the subject address come from its
// execution state. The build methods clear their buffer before filling in fields, so a field that
// is not written reads as zero. appendNote then frames a finished record and adds it to the
// caller's note vector.
constexpr uint32_t kEflagsMask = 0x3F7FD7;
constexpr unsigned kEipWord = 12;
constexpr unsigned kEflagsWord = 14;

void put16(uint8_t* at, uint32_t value)
{
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
}

// Shifting puts the low byte first on a host of either byte order: 0x08048000 is stored as 00 80
// 04 08.
void put32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = uint8_t(value >> (8 * i));
}

void put64(uint8_t* at, uint64_t value)
{
    put32(at, uint32_t(value));
    put32(at + 4, uint32_t(value >> 32));
}

// pr_reg order; EIP and EFLAGS are assembled apart.
constexpr RegisterID kRegisterSlots[17] = {
    REG_EBX, REG_ECX, REG_EDX, REG_ESI, REG_EDI, REG_EBP, REG_EAX, REG_DS,  REG_ES,
    REG_FS,  REG_GS,  REG_ORIG_EAX, REG_EIP, REG_CS, REG_EIP, REG_ESP, REG_SS};

// Pairs the register slot that holds a flag with the flag's bit number in EFLAGS.
struct FlagBit {
    RegisterID slot;
    unsigned bit;
};

constexpr FlagBit kFlagBits[] = {
    {REG_CF, 0}, {REG_PF, 2}, {REG_AF, 4},  {REG_ZF, 6},
    {REG_SF, 7}, {REG_OF, 11}, {REG_NT, 14}, {REG_AC, 18}, {REG_ID, 21},
};

SubjectExecutionState executionStateOf(ThreadContext* thread)
{
    SubjectExecutionState state;
    X86DataManagement::getSubjectExecutionState(&state, thread);
    return state;
}

// The conversions of x87 values keep no state: a core of a process whose conventions object
// is not made yet still has its x87 registers.
SubjectConventions* conventions()
{
    static SubjectConventions standalone;
    return subjectConventions != nullptr ? subjectConventions : &standalone;
}

// Starts from 2 because bit 1 of EFLAGS reads as one on x86. With PF and ZF set the result is 2 +
// 4 + 0x40 = 0x46. The direction flag has no entry in the table: it is taken from the state word,
// and without precise exceptions it reads as clear.
uint32_t eflagsImage(ThreadContext* thread, uint64_t stateWord)
{
    uint32_t eflags = 2;
    for (const FlagBit& flag : kFlagBits)
        if (loadRegisterSlot(thread->registerBlock, flag.slot) != 0)
            eflags |= 1u << flag.bit;
    if (preciseExceptionsEnabled && (stateWord & kWordDirectionFlag) != 0)
        eflags |= 1u << 10;
    return eflags & kEflagsMask;
}

void putProcessIds(uint8_t* at)
{
    put32(at, uint32_t(getppid()));
    put32(at + 4, uint32_t(getpgrp()));
    put32(at + 8, uint32_t(getsid(0)));
}

} // namespace

void X86CoreRecords::userRegisters(uint32_t out[17], ThreadContext* thread)
{
    const SubjectExecutionState state = executionStateOf(thread);
    // The table's REG_EIP entries at 12 and 14 merely hold those places. Both words are replaced
    // below, so the replacements must stay after the loop.
    for (unsigned i = 0; i < 17; ++i)
        out[i] = loadRegisterSlot(thread->registerBlock, kRegisterSlots[i]);
    // Without precise exceptions the subject address of the moment is not known.
    out[kEipWord] = preciseExceptionsEnabled ? state.subjectAddress() : kEipWithoutPreciseState;
    out[kEflagsWord] = eflagsImage(thread, state.stateWord);
}

// Fills elf_prstatus at its i386 offsets; info is read without a null test. The signal number
// appears twice, as a word in the signal information and as the 16-bit current signal at 12. The
// 17 registers take bytes 72 to 139 of the 144.
void X86CoreRecords::buildPrstatus(uint8_t out[kPrstatusSize], ThreadContext* thread,
                                   const siginfo_t* info)
{
    memset(out, 0, kPrstatusSize);
    put32(out, uint32_t(info->si_signo));
    put32(out + 4, uint32_t(info->si_code));
    put32(out + 8, uint32_t(info->si_errno));
    put16(out + 12, uint32_t(info->si_signo));
    // The thread's own id goes into the pid field, which is what tells the records of several
    // threads apart; the ids after it belong to the process.
    put32(out + 24, thread->tid);
    putProcessIds(out + 28);
    uint32_t registers[17];
    userRegisters(registers, thread);
    for (unsigned i = 0; i < 17; ++i)
        put32(out + kRegistersOffset + 4 * i, registers[i]);
}

void X86CoreRecords::buildPrpsinfo(uint8_t out[kPrpsinfoSize], ThreadContext* thread)
{
    memset(out, 0, kPrpsinfoSize);
    out[1] = 'R';
    // The i386 record has 16-bit user and group ids, so a larger id loses its upper part: 70000
    // becomes 4464.
    put16(out + 8, getuid() & 0xFFFF);
    put16(out + 10, getgid() & 0xFFFF);
    put32(out + 12, uint32_t(getpid()));
    putProcessIds(out + 16);
    if (theFuse != nullptr) {
        char name[BaseFuse::kCommandNameSize];
        theFuse->getCommandName(thread, name);
        memcpy(out + 28, name, sizeof name);
        out[28 + sizeof name - 1] = 0;
    }
    // argv[0] as /proc/self/cmdline shows it.
    if (subjectArgumentAreaEnd > subjectArgumentAreaStart && subjectArgumentAreaStart != 0) {
        const size_t area = subjectArgumentAreaEnd - subjectArgumentAreaStart;
        // The argument field is the last 80 bytes of the record, from 44 to 123. Reading at most
        // 79 leaves room for the terminator, and the limit by area keeps strnlen within the
        // argument strings when no terminator is found.
        const size_t room = area < 79 ? area : 79;
        const char* first =
            static_cast<const char*>(ELFWriter::subjectHostAddress(subjectArgumentAreaStart));
        const size_t length = strnlen(first, room);
        memcpy(out + 44, first, length);
        out[44 + length] = 0;
    }
}

// Builds the 108-byte FSAVE image: seven 32-bit words, then eight registers of 10 bytes from
// offset 28.
void X86CoreRecords::buildFpregs(uint8_t out[kFpregsSize], ThreadContext* thread)
{
    memset(out, 0, kFpregsSize);
    const SubjectExecutionState state = executionStateOf(thread);
    const uint64_t word = state.stateWord;
    const unsigned top = unsigned(word >> kWordTopShift) & 7;
    const uint32_t* block = thread->registerBlock;
    // The stack top occupies bits 11 to 13, and the condition codes C0 to C3 go to bits 8, 9, 10
    // and 14. A top of 6 with C3 set gives 0x3000 + 0x4000 = 0x7000.
    uint32_t swd = top << 11;
    swd |= (loadRegisterSlot(block, REG_FPC0) & 1) << 8;
    swd |= (loadRegisterSlot(block, REG_FPC1) & 1) << 9;
    swd |= (loadRegisterSlot(block, REG_FPC2) & 1) << 10;
    swd |= (loadRegisterSlot(block, REG_FPC3) & 1) << 14;
    if ((word & kWordStackFault) != 0)
        swd |= 1u << 6;
    put32(out + 4, swd);
    X87RegisterImage image;
    conventions()->getFPXRegs(&image, thread, state);
    put32(out + 8, image.twd);
    for (unsigned i = 0; i < 8; ++i) {
        // The image is ordered from the stack top, but the bits from 24 up in the state word go by
        // physical register. With a top of 6, ST(3) is physical register (6 + 3) & 7 = 1, tested
        // at bit 25 and stored at offset 58. A register whose bit is clear stays zero.
        const unsigned physical = (top + i) & 7;
        if (((word >> (24 + physical)) & 1) == 0)
            continue;
        put64(out + 28 + 10 * i, image.st[i].significand);
        put16(out + 28 + 10 * i + 8, image.st[i].signExponent);
    }
}

void X86CoreRecords::appendNote(std::vector<uint8_t>& notes, uint32_t type,
                                const void* descriptor, size_t size)
{
    static const char kName[8] = "CORE";
    uint8_t header[12];
    // The name size counts "CORE" and its terminator, 5 bytes, while the 8-byte array supplies the
    // padding as well.
    put32(header, 5);
    put32(header + 4, uint32_t(size));
    put32(header + 8, type);
    notes.insert(notes.end(), header, header + sizeof header);
    notes.insert(notes.end(), kName, kName + sizeof kName);
    const uint8_t* bytes = static_cast<const uint8_t*>(descriptor);
    notes.insert(notes.end(), bytes, bytes + size);
    // Rounding the whole vector works because a note starts at a multiple of 4. A 31-byte
    // descriptor makes 12 + 8 + 31 = 51 bytes, padded to 52, while the header still says 31.
    notes.resize((notes.size() + 3) & ~size_t(3), 0);
}
