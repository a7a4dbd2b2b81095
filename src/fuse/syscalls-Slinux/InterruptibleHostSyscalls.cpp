// The interruptible host-call wrappers. Each wrapper has its own `sc`, named by a global label
// so that the signal path can recognise it; the wrappers are never inlined or cloned (a second
// copy would be a site the table does not know, and the duplicate label stops the build).
#include "fuse/syscalls-Slinux/InterruptibleHostSyscalls.h"

#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadStop.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/KnownFaultSiteTable.h"

#include <errno.h>

#define WRAPPER __attribute__((noinline, noclone))

// The labels planted by HOST_SYSCALL_SITE.
extern "C" {
#define DECLARE_SITE(n) \
    extern const char heliartInterruptibleSyscall##n##Sc[]; \
    extern const char heliartInterruptibleSyscall##n##Next[];
DECLARE_SITE(0)
DECLARE_SITE(1)
DECLARE_SITE(2)
DECLARE_SITE(3)
DECLARE_SITE(4)
DECLARE_SITE(5)
DECLARE_SITE(6)
#undef DECLARE_SITE
extern const char heliartProddedWaitCheck[];
extern const char heliartProddedWaitSc[];
extern const char heliartProddedWaitNext[];
}

namespace {

constexpr uint64_t kHostPread64 = 179;
constexpr uint64_t kHostPwrite64 = 180;
// CR0 is the top nibble of the condition register; SO is its lowest bit.
constexpr uint64_t kCr0SummaryOverflow = 0x10000000u;
// Saved registers of the 64-bit PowerPC signal context.
constexpr int kSavedR3 = 3;
constexpr int kSavedNip = 32;
constexpr int kSavedCr = 38;

// Steps 1 to 3: the waiting mark, then out of the translator unless a signal is pending. A
// pending signal ends the call as one that came during it: EINTR, and whether the x86 call is
// made again is the return path's choice (the call's kind and the handler's SA_RESTART).
bool enterHostCall(uint64_t* result, bool* isError, ThreadContext* t)
{
    t->outsideTranslatedCode = 1;
    if (ExceptionMechanism::leaveTranslatorForSyscall(t))
        return true;
    *isError = true;
    *result = EINTR;
    return false;
}

uint64_t leaveHostCall(uint64_t* result, bool* isError, ThreadContext* t, uint64_t r3,
                       uint64_t cr)
{
    // A signal handled during the call may already have deferred signals again.
    if (t->inTranslator == 0)
        t->inTranslator = 1;
    // While every other thread is being stopped, this one stays counted as in its call.
    holdAfterHostCall(t);
    *isError = (cr & kCr0SummaryOverflow) != 0;
    *result = r3;
    return r3;
}

} // namespace

// CR0.SO is cleared first, so that a signal standing on the `sc` can tell a call that was never
// made (SO clear) from one the kernel cut short and set up to run again (SO set). The kernel may
// change r0, r3..r12, CTR, XER and CR0; mfcr copies CR0.SO out before anything reuses it.
#define HOST_SYSCALL_SITE(n)                                                               \
    register uint64_t r0 __asm__("r0") = number;                                           \
    register uint64_t r3 __asm__("r3") = a1;                                               \
    register uint64_t r4 __asm__("r4") = a2;                                               \
    register uint64_t r5 __asm__("r5") = a3;                                               \
    register uint64_t r6 __asm__("r6") = a4;                                               \
    register uint64_t r7 __asm__("r7") = a5;                                               \
    register uint64_t r8 __asm__("r8") = a6;                                               \
    uint64_t cr;                                                                           \
    __asm__ __volatile__("crxor 3,3,3\n"                                                   \
                         "\t.globl heliartInterruptibleSyscall" #n "Sc\n"                  \
                         "heliartInterruptibleSyscall" #n "Sc:\n"                          \
                         "\tsc\n"                                                          \
                         "\t.globl heliartInterruptibleSyscall" #n "Next\n"                \
                         "heliartInterruptibleSyscall" #n "Next:\n"                        \
                         "\tmfcr %7"                                                       \
                         : "+r"(r0), "+r"(r3), "+r"(r4), "+r"(r5), "+r"(r6), "+r"(r7),     \
                           "+r"(r8), "=r"(cr)                                              \
                         :                                                                 \
                         : "r9", "r10", "r11", "r12", "ctr", "xer", "cr0", "memory");      \
    return leaveHostCall(result, isError, t, r3, cr)

WRAPPER uint64_t interruptibleHostSyscall0(uint64_t* result, bool* isError, ThreadContext* t,
                                           uint64_t number)
{
    if (!enterHostCall(result, isError, t))
        return *result;
    const uint64_t a1 = 0, a2 = 0, a3 = 0, a4 = 0, a5 = 0, a6 = 0;
    HOST_SYSCALL_SITE(0);
}

WRAPPER uint64_t interruptibleHostSyscall1(uint64_t* result, bool* isError, ThreadContext* t,
                                           uint64_t number, uint64_t a1)
{
    if (!enterHostCall(result, isError, t))
        return *result;
    const uint64_t a2 = 0, a3 = 0, a4 = 0, a5 = 0, a6 = 0;
    HOST_SYSCALL_SITE(1);
}

WRAPPER uint64_t interruptibleHostSyscall2(uint64_t* result, bool* isError, ThreadContext* t,
                                           uint64_t number, uint64_t a1, uint64_t a2)
{
    if (!enterHostCall(result, isError, t))
        return *result;
    const uint64_t a3 = 0, a4 = 0, a5 = 0, a6 = 0;
    HOST_SYSCALL_SITE(2);
}

WRAPPER uint64_t interruptibleHostSyscall3(uint64_t* result, bool* isError, ThreadContext* t,
                                           uint64_t number, uint64_t a1, uint64_t a2,
                                           uint64_t a3)
{
    if (!enterHostCall(result, isError, t))
        return *result;
    const uint64_t a4 = 0, a5 = 0, a6 = 0;
    HOST_SYSCALL_SITE(3);
}

WRAPPER uint64_t interruptibleHostSyscall4(uint64_t* result, bool* isError, ThreadContext* t,
                                           uint64_t number, uint64_t a1, uint64_t a2,
                                           uint64_t a3, uint64_t a4)
{
    if (!enterHostCall(result, isError, t))
        return *result;
    const uint64_t a5 = 0, a6 = 0;
    HOST_SYSCALL_SITE(4);
}

WRAPPER uint64_t interruptibleHostSyscall5(uint64_t* result, bool* isError, ThreadContext* t,
                                           uint64_t number, uint64_t a1, uint64_t a2,
                                           uint64_t a3, uint64_t a4, uint64_t a5)
{
    if (!enterHostCall(result, isError, t))
        return *result;
    const uint64_t a6 = 0;
    HOST_SYSCALL_SITE(5);
}

WRAPPER uint64_t interruptibleHostSyscall6(uint64_t* result, bool* isError, ThreadContext* t,
                                           uint64_t number, uint64_t a1, uint64_t a2,
                                           uint64_t a3, uint64_t a4, uint64_t a5, uint64_t a6)
{
    if (!enterHostCall(result, isError, t))
        return *result;
    HOST_SYSCALL_SITE(6);
}

// The wait's flag is looked at after CR0.SO is cleared and right before `sc`; a prod that lands
// from the look to the `sc` finds the thread at a kind 2 site and is answered as one at the
// `sc`, and one that lands earlier has set the flag the look sees. `b` keeps the flag's address
// out of r0, which reads as 0 in an address.
WRAPPER uint64_t interruptibleHostWait(uint64_t* result, bool* isError, ThreadContext* t,
                                       const volatile uint8_t* prodded, uint64_t number,
                                       uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4,
                                       uint64_t a5)
{
    if (!enterHostCall(result, isError, t))
        return *result;
    register uint64_t r0 __asm__("r0") = number;
    register uint64_t r3 __asm__("r3") = a1;
    register uint64_t r4 __asm__("r4") = a2;
    register uint64_t r5 __asm__("r5") = a3;
    register uint64_t r6 __asm__("r6") = a4;
    register uint64_t r7 __asm__("r7") = a5;
    uint64_t cr;
    __asm__ __volatile__("crxor 3,3,3\n"
                         "\t.globl heliartProddedWaitCheck\n"
                         "heliartProddedWaitCheck:\n"
                         "\tlbz 9,0(%7)\n"
                         "\tcmpwi 1,9,0\n"
                         "\tbne 1,1f\n"
                         "\t.globl heliartProddedWaitSc\n"
                         "heliartProddedWaitSc:\n"
                         "\tsc\n"
                         "\t.globl heliartProddedWaitNext\n"
                         "heliartProddedWaitNext:\n"
                         "\tb 2f\n"
                         "1:\tli 3,%8\n"
                         "\tcreqv 3,3,3\n"
                         "2:\tmfcr %6"
                         : "+r"(r0), "+r"(r3), "+r"(r4), "+r"(r5), "+r"(r6), "+r"(r7), "=r"(cr)
                         : "b"(prodded), "i"(EINTR)
                         : "r8", "r9", "r10", "r11", "r12", "ctr", "xer", "cr0", "cr1",
                           "memory");
    return leaveHostCall(result, isError, t, r3, cr);
}

uint64_t interruptibleHostPread64(ThreadContext* t, bool* isError, int fd, void* buffer,
                                  uint64_t count, int64_t offset)
{
    uint64_t result;
    return interruptibleHostSyscall4(&result, isError, t, kHostPread64, uint64_t(int64_t(fd)),
                                     reinterpret_cast<uint64_t>(buffer), count,
                                     uint64_t(offset));
}

uint64_t interruptibleHostPwrite64(ThreadContext* t, bool* isError, int fd, const void* buffer,
                                   uint64_t count, int64_t offset)
{
    uint64_t result;
    return interruptibleHostSyscall4(&result, isError, t, kHostPwrite64, uint64_t(int64_t(fd)),
                                     reinterpret_cast<uint64_t>(buffer), count,
                                     uint64_t(offset));
}

void skipInterruptedHostSyscall(ThreadContext*, ExceptionState* context)
{
    context->uc_mcontext.gp_regs[kSavedR3] = EINTR;
    context->uc_mcontext.gp_regs[kSavedCr] |= kCr0SummaryOverflow;
    const InterruptibleWaitSite wait = interruptibleWaitSite();
    const uint64_t pc = context->uc_mcontext.gp_regs[kSavedNip];
    // Anywhere from a wait's look at its flag to its `sc` is as good as at the `sc`.
    context->uc_mcontext.gp_regs[kSavedNip] =
        pc >= wait.checkInstruction && pc <= wait.syscallInstruction ? wait.nextInstruction
                                                                     : pc + 4;
}

InterruptibleWaitSite interruptibleWaitSite()
{
    return {reinterpret_cast<uint64_t>(heliartProddedWaitCheck),
            reinterpret_cast<uint64_t>(heliartProddedWaitSc),
            reinterpret_cast<uint64_t>(heliartProddedWaitNext)};
}

const InterruptibleSyscallSite* interruptibleSyscallSites()
{
#define SITE(n)                                                        \
    {reinterpret_cast<uint64_t>(heliartInterruptibleSyscall##n##Sc), \
     reinterpret_cast<uint64_t>(heliartInterruptibleSyscall##n##Next)}
    static const InterruptibleSyscallSite sites[7] = {SITE(0), SITE(1), SITE(2), SITE(3),
                                                      SITE(4), SITE(5), SITE(6)};
#undef SITE
    return sites;
}

bool registerInterruptibleSyscallSites()
{
    const InterruptibleSyscallSite* sites = interruptibleSyscallSites();
    bool entered = true;
    for (int i = 0; i < 7; ++i) {
        entered = KnownFaultSiteTable::add(sites[i].syscallInstruction,
                                           KnownFaultSiteTable::kInterruptibleSyscall) &&
                  entered;
        entered = KnownFaultSiteTable::add(sites[i].nextInstruction,
                                           KnownFaultSiteTable::kAfterInterruptibleSyscall) &&
                  entered;
    }
    const InterruptibleWaitSite wait = interruptibleWaitSite();
    for (uint64_t pc = wait.checkInstruction; pc <= wait.syscallInstruction; pc += 4)
        entered = KnownFaultSiteTable::add(pc, KnownFaultSiteTable::kInterruptibleSyscall) &&
                  entered;
    return KnownFaultSiteTable::add(wait.nextInstruction,
                                    KnownFaultSiteTable::kAfterInterruptibleSyscall) &&
           entered;
}
