// The values x86 Linux gives user mode for the system-register stores it answers in place of
// the CPU (SGDT, SIDT, SMSW, STR, SLDT).
#include "irConstructor/Sx86/X86DecodeIds.h"
#include "irConstructor/Sx86/X86DescriptorImages.h"

namespace {

// The kernel's stand-in bases, as a 32-bit process sees their low halves.
constexpr ShownTableRegister kShownGlobalTable = {0, 0xFFFE0000u};
constexpr ShownTableRegister kShownInterruptTable = {0, 0xFFFF0000u};
// CR0 as the kernel shows it: PE, MP, ET, NE, WP, AM and PG.
constexpr uint32_t kShownMachineStatus = 0x80050033u;
// The selectors of the kernel's TSS and LDT entries in its GDT (entries 8 and 10).
constexpr uint32_t kShownTaskRegister = 8u << 3;
constexpr uint32_t kShownLocalTable = 10u << 3;

} // namespace

ShownTableRegister shownTableRegister(unsigned table)
{
    return table == kTableRegisterInterrupt ? kShownInterruptTable : kShownGlobalTable;
}

uint32_t shownFixedSystemWord(unsigned which)
{
    return which == kSystemWordMachineStatus ? kShownMachineStatus : kShownTaskRegister;
}

uint32_t shownSystemWord(ThreadContext* thread, unsigned which)
{
    if (which != kSystemWordLocalTable)
        return shownFixedSystemWord(which);
    return ldtEntryCount(thread) != 0 ? kShownLocalTable : 0;
}
