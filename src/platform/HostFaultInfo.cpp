// Fault information of host signal frames.
#include "platform/HostFaultInfo.h"

#include "platform/HostSyscall.h"

#include <setjmp.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Register slots of the ppc64 signal frame (asm/ptrace.h).
const int kSlotNip = 32;
const int kSlotTrap = 40;
const int kSlotDar = 41;
const int kSlotDsisr = 42;

const uint64_t kErrnoEfault = 14;

// Set by the start-up probe when this host's kernel fills TRAP, DAR and DSISR. qemu user mode
// leaves those slots holding whatever the stack held before, so they are read only after the
// probe has seen them right.
volatile bool frameFieldsTrusted = false;

sigjmp_buf probeReturn;
volatile uint64_t probeSlots[3];

// Set by the start-up probe when this host reports a SIGBUS (BUS_ADRERR) address with its two
// 32-bit halves exchanged, as qemu user mode does on a 64-bit big-endian guest; qemu then also
// reports the address on its own host side, its guest base (a multiple of 4 GB) above ours.
volatile bool busAddressHalvesSwapped = false;
volatile uint64_t busAddressBase = 0;
volatile uint64_t probeBusAddress;

uint64_t swapHalves(uint64_t value)
{
    return (value << 32) | (value >> 32);
}

void onProbeBus(int, siginfo_t* info, void*)
{
    probeBusAddress = (uint64_t)info->si_addr;
    siglongjmp(probeReturn, 1);
}

void onProbeFault(int, siginfo_t*, void* context)
{
    const unsigned long* regs = ((const ucontext_t*)context)->uc_mcontext.gp_regs;
    probeSlots[0] = regs[kSlotTrap];
    probeSlots[1] = regs[kSlotDar];
    probeSlots[2] = regs[kSlotDsisr];
    siglongjmp(probeReturn, 1);
}

void storeWord(uint64_t target)
{
    __asm__ __volatile__("stw %0, 0(%1)" : : "r"(0), "b"(target) : "memory");
}

void loadWord(uint64_t target)
{
    (void)*(const volatile uint32_t*)target;
}

// Runs `touch(target)` once with `handler` taking `signo`, unblocked meanwhile; the handler
// jumps back to probeReturn. The action and the mask are put back after.
void touchUnderProbe(int signo, void (*handler)(int, siginfo_t*, void*),
                     void (*touch)(uint64_t), uint64_t target)
{
    struct sigaction probe = {};
    struct sigaction old;
    probe.sa_sigaction = handler;
    probe.sa_flags = SA_SIGINFO;
    sigfillset(&probe.sa_mask);
    sigset_t unblock, oldMask;
    sigemptyset(&unblock);
    sigaddset(&unblock, signo);
    sigaction(signo, &probe, &old);
    sigprocmask(SIG_UNBLOCK, &unblock, &oldMask);
    if (sigsetjmp(probeReturn, 1) == 0)
        touch(target);
    sigprocmask(SIG_SETMASK, &oldMask, nullptr);
    sigaction(signo, &old, nullptr);
}

uint32_t primaryOpcode(uint32_t word)
{
    return word >> 26;
}

uint32_t extendedOpcodeX(uint32_t word)
{
    return (word >> 1) & 0x3FF;
}

bool isStoreX(uint32_t xo)
{
    switch (xo) {
    case 149:  // stdx
    case 150:  // stwcx.
    case 151:  // stwx
    case 181:  // stdux
    case 183:  // stwux
    case 214:  // stdcx.
    case 215:  // stbx
    case 247:  // stbux
    case 407:  // sthx
    case 439:  // sthux
    case 660:  // stdbrx
    case 661:  // stswx
    case 662:  // stwbrx
    case 663:  // stfsx
    case 694:  // stbcx.
    case 695:  // stfsux
    case 725:  // stswi
    case 726:  // sthcx.
    case 727:  // stfdx
    case 759:  // stfdux
    case 918:  // sthbrx
    case 983:  // stfiwx
    case 1014: // dcbz writes the whole cache block
        return true;
    default:
        return false;
    }
}

} // namespace

bool isHostWordReadable(const void* address)
{
    // A private futex wait reads the word with the kernel's user-copy, which fails with EFAULT
    // where a load would raise SIGSEGV or SIGBUS (a file mapping past its file's end); with a
    // zero timeout it answers at once and leaves nothing queued. Under qemu user mode the
    // address reaches the host kernel unread: a call that qemu copies in itself would meet
    // such a page in qemu's own code, which ends the process.
    static const struct {
        int64_t seconds;
        int64_t nanoseconds;
    } kNow = {0, 0};
    const uint64_t kFutexWaitPrivate = 128;
    bool err;
    uint64_t result = rawHostSyscall(&err, HOST_NR_futex, (uint64_t)address & ~(uint64_t)3,
                                     kFutexWaitPrivate, 0, (uint64_t)&kNow);
    return !(err && result == kErrnoEfault);
}

bool isHostStoreInstruction(uint32_t word)
{
    switch (primaryOpcode(word)) {
    case 31:
        return isStoreX(extendedOpcodeX(word));
    case 36: // stw
    case 37: // stwu
    case 38: // stb
    case 39: // stbu
    case 44: // sth
    case 45: // sthu
    case 47: // stmw
    case 52: // stfs
    case 53: // stfsu
    case 54: // stfd
    case 55: // stfdu
    case 62: // std, stdu, stq (DS form)
        return true;
    default:
        return false;
    }
}

bool probeHostFaultFrames()
{
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    void* readOnly = mmap(nullptr, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (readOnly == MAP_FAILED)
        return false;
    uint64_t target = (uint64_t)readOnly + 0x48;
    probeSlots[0] = probeSlots[1] = probeSlots[2] = 0;
    touchUnderProbe(SIGSEGV, onProbeFault, storeWord, target);
    munmap(readOnly, page);

    frameFieldsTrusted = (probeSlots[0] & ~0xFull) == HOST_TRAP_DATA_STORAGE &&
                         probeSlots[1] == target && (probeSlots[2] & HOST_DSISR_STORE) != 0;
    return frameFieldsTrusted;
}

void probeHostBusAddress()
{
    // A page of an empty file: a read of it raises SIGBUS with a known address.
    const int fd = memfd_create("bus-probe", MFD_CLOEXEC);
    if (fd < 0)
        return;
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    void* beyond = mmap(nullptr, page, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (beyond == MAP_FAILED)
        return;
    const uint64_t target = (uint64_t)beyond + 0x48;
    probeBusAddress = 0;
    touchUnderProbe(SIGBUS, onProbeBus, loadWord, target);
    munmap(beyond, page);
    const uint64_t base = swapHalves(probeBusAddress) - target;
    busAddressBase = base;
    busAddressHalvesSwapped = probeBusAddress != target && (base & 0xFFFFFFFFull) == 0;
}

void repairHostBusAddress(siginfo_t* info)
{
    if (busAddressHalvesSwapped && info->si_signo == SIGBUS && info->si_code == BUS_ADRERR)
        info->si_addr = (void*)(swapHalves((uint64_t)info->si_addr) - busAddressBase);
}

HostFaultInfo readHostFaultInfo(int signo, const siginfo_t* info, const ucontext_t* context)
{
    const unsigned long* regs = context->uc_mcontext.gp_regs;
    HostFaultInfo fault;
    fault.nip = regs[kSlotNip];
    fault.trap = (uint32_t)regs[kSlotTrap] & ~0xFu; // low bits are kernel flags
    fault.dar = regs[kSlotDar];
    fault.dsisr = (uint32_t)regs[kSlotDsisr];
    // A signal sent by a process (kill, tkill, sigqueue: si_code 0 or below) is no fault of the
    // interrupted instruction, whatever the frame's TRAP word last recorded: the thread may sit
    // just after a system call, whose instruction is no access at all.
    if (info != nullptr && info->si_code <= 0) {
        fault.trap = HOST_TRAP_NONE;
        fault.dar = 0;
        fault.dsisr = 0;
        return fault;
    }
    if (frameFieldsTrusted && fault.trap != HOST_TRAP_NONE)
        return fault;

    fault.dar = 0;
    fault.dsisr = 0;
    switch (signo) {
    case SIGSEGV:
    case SIGBUS: {
        uint64_t address = (uint64_t)info->si_addr;
        // qemu user mode reports a fetch fault with si_addr 0, so an unreadable NIP also
        // means that the instruction itself could not be fetched; its word is never read.
        if (address == fault.nip || !isHostWordReadable((const void*)fault.nip)) {
            fault.trap = HOST_TRAP_INSTRUCTION_STORAGE;
            break;
        }
        fault.trap = HOST_TRAP_DATA_STORAGE;
        fault.dar = address;
        if (signo == SIGSEGV)
            fault.dsisr = info->si_code == SEGV_ACCERR ? HOST_DSISR_PROTECTION
                                                       : HOST_DSISR_NO_TRANSLATION;
        if (isHostStoreInstruction(*(const uint32_t*)fault.nip))
            fault.dsisr |= HOST_DSISR_STORE;
        break;
    }
    case SIGILL:
    case SIGTRAP:
    case SIGFPE:
        fault.trap = HOST_TRAP_PROGRAM;
        break;
    default:
        break;
    }
    return fault;
}

void redirectHostDataFault(siginfo_t* info, ucontext_t* context, uint64_t address, int code)
{
    info->si_addr = reinterpret_cast<void*>(address);
    info->si_code = code;
    unsigned long* regs = context->uc_mcontext.gp_regs;
    regs[kSlotDar] = address;
    const uint32_t kept = uint32_t(regs[kSlotDsisr]) &
                          ~uint32_t(HOST_DSISR_NO_TRANSLATION | HOST_DSISR_PROTECTION);
    regs[kSlotDsisr] =
        kept | (code == SEGV_ACCERR ? HOST_DSISR_PROTECTION : HOST_DSISR_NO_TRANSLATION);
}
