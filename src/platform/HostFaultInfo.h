// Trap number, DAR and DSISR of a host signal context, derived where the frame leaves them 0.
#ifndef HELIART_PLATFORM_HOSTFAULTINFO_H
#define HELIART_PLATFORM_HOSTFAULTINFO_H

#include <signal.h>
#include <stdint.h>
#include <ucontext.h>

// PowerPC interrupt vectors that the translator distinguishes.
enum HostTrap : uint32_t {
    HOST_TRAP_NONE = 0,
    HOST_TRAP_DATA_STORAGE = 0x300,
    HOST_TRAP_INSTRUCTION_STORAGE = 0x400,
    HOST_TRAP_ALIGNMENT = 0x600,
    HOST_TRAP_PROGRAM = 0x700,
};

// DSISR bits as the hardware sets them for a data storage interrupt.
enum HostDsisrBit : uint32_t {
    HOST_DSISR_NO_TRANSLATION = 0x40000000,
    HOST_DSISR_PROTECTION = 0x08000000,
    HOST_DSISR_STORE = 0x02000000,
};

struct HostFaultInfo {
    uint32_t trap;   // interrupt vector
    uint64_t dar;    // data address of a data access fault
    uint32_t dsisr;  // data storage interrupt status
    uint64_t nip;    // address of the faulting instruction

    bool isStore() const { return (dsisr & HOST_DSISR_STORE) != 0; }
};

// Provokes one store fault (with a handler of its own, restored after) to learn whether the
// kernel fills the frame's TRAP, DAR and DSISR words; start-up calls it once before any other
// SIGSEGV handler is installed. Until it has answered yes, those words are not trusted.
bool probeHostFaultFrames();

// Provokes one SIGBUS (a read past the end of an empty file, with a handler of its own, restored
// after) to learn whether the host reports its address as it is; start-up calls it once before
// any SIGBUS handler is installed.
void probeHostBusAddress();

// Puts right the address of a host SIGBUS (BUS_ADRERR) where the probe found the host reporting
// it in another form; every SIGBUS passes here before anything reads si_addr.
void repairHostBusAddress(siginfo_t* info);

// The one accessor for fault information of a host signal. Takes the frame's TRAP, DAR and
// DSISR words when the probe found them filled and TRAP is not 0; otherwise (qemu user mode
// never fills them, and their slots hold stale stack contents) derives them: a fetch fault (si_addr == NIP, or NIP unreadable) is 0x400 and the word at NIP is not read;
// another SIGSEGV/SIGBUS is 0x300 with DAR = si_addr and the store bit from decoding the
// instruction at NIP; SIGILL, SIGTRAP and SIGFPE are 0x700.
HostFaultInfo readHostFaultInfo(int signo, const siginfo_t* info, const ucontext_t* context);

// Makes a data access fault read as one at `address` with si_code `code` (SEGV_MAPERR or
// SEGV_ACCERR), in the siginfo and in the frame's DAR and DSISR words, so that every later
// reader of the fault sees the access as made there.
void redirectHostDataFault(siginfo_t* info, ucontext_t* context, uint64_t address, int code);

// Whether the aligned 32-bit word at `address` can be read, found without touching it (safe
// in a signal handler, also for a page whose touch would raise SIGBUS).
bool isHostWordReadable(const void* address);

// Whether the PowerPC instruction word writes memory (stores, store-conditionals, dcbz).
bool isHostStoreInstruction(uint32_t word);

#endif
