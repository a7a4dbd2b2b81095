// The i386 records of an x86 core file's notes, little-endian as an x86 debugger reads them:
// elf_prstatus, elf_prpsinfo and the FSAVE image of the x87 state, built from a thread's
// register block and the process.
#ifndef HELIART_FUSE_SLINUX_SX86_X86CORERECORDS_H
#define HELIART_FUSE_SLINUX_SX86_X86CORERECORDS_H

#include <signal.h>
#include <stddef.h>
#include <stdint.h>

#include <vector>

class ThreadContext;

class X86CoreRecords {
public:
    static constexpr size_t kPrstatusSize = 144;
    static constexpr size_t kPrpsinfoSize = 124;
    static constexpr size_t kFpregsSize = 108;
    static constexpr size_t kRegistersOffset = 72; // pr_reg in elf_prstatus
    static constexpr uint32_t kEipWithoutPreciseState = 0xDEADBEEF;

    // Note types.
    static constexpr uint32_t kNtPrstatus = 1;
    static constexpr uint32_t kNtFpregset = 2;
    static constexpr uint32_t kNtPrpsinfo = 3;
    static constexpr uint32_t kNtTaskstruct = 4;
    static constexpr uint32_t kNtAuxv = 6;

    // The thread's registers in user_regs_struct order, and the signal that ends the process.
    static void buildPrstatus(uint8_t out[kPrstatusSize], ThreadContext* thread,
                              const siginfo_t* info);
    static void buildPrpsinfo(uint8_t out[kPrpsinfoSize], ThreadContext* thread);
    static void buildFpregs(uint8_t out[kFpregsSize], ThreadContext* thread);

    // Appends one note named "CORE": sizes, type, name and descriptor, each padded to 4 bytes.
    static void appendNote(std::vector<uint8_t>& notes, uint32_t type, const void* descriptor,
                           size_t size);

    // The 17 words of pr_reg: EBX ECX EDX ESI EDI EBP EAX DS ES FS GS ORIG_EAX EIP CS EFLAGS
    // ESP SS.
    static void userRegisters(uint32_t out[17], ThreadContext* thread);
};

#endif
