// siginfo between the host (64-bit PowerPC) and the subject (i386) layouts, and the x86 trap
// number and error code that a sigcontext gives for a host signal.
#include "fuse/Slinux-Sx86/Fuse.h"

#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "errorManager/tamber/ErrorReporterTamber.h"
#include "platform/HostFaultInfo.h"
#include "subjectMachineStateManager/exceptions/common/PreciseExceptionLevel.h"

#include <initializer_list>
#include <string.h>

namespace {

// si_code values of the kernel's records.
constexpr int kSiUser = 0;
constexpr int kSiKernel = 128;
constexpr int kSiSigio = -5;
constexpr int kSiTkill = -6;
constexpr int kSiAsyncNameLookup = -60;
constexpr int kPollFirst = 1;  // POLL_IN
constexpr int kPollLast = 6;   // POLL_HUP
constexpr uint32_t kSegvAccessError = 2;
constexpr uint32_t kSubjectSiginfoBytes = 128;

// The host record as the kernel lays it out: 32-bit words, the union from word 4.
struct HostSiginfoWords {
    uint32_t word[32];
};
static_assert(sizeof(HostSiginfoWords) == sizeof(siginfo_t), "host siginfo is 128 bytes");

HostSiginfoWords wordsOf(const siginfo_t* info)
{
    HostSiginfoWords words;
    memcpy(&words, info, sizeof words);
    return words;
}

// Subject union offsets 12, 16, 20, ... from host words, in order.
void putUnionWords(uint32_t address, const HostSiginfoWords& host,
                   std::initializer_list<int> hostWords)
{
    uint32_t offset = 12;
    for (int index : hostWords) {
        storeSubjectU32(address + offset, host.word[index]);
        offset += 4;
    }
}

bool isFaultSignal(int signo)
{
    return signo == SIGILL || signo == SIGTRAP || signo == SIGBUS || signo == SIGSEGV;
}

} // namespace

void Fuse::putSiginfo(uint32_t address, const siginfo_t* info)
{
    const HostSiginfoWords host = wordsOf(info);
    const int signo = int(host.word[0]);
    const int code = int(host.word[2]);
    storeSubjectU32(address, host.word[0]);
    storeSubjectU32(address + 4, host.word[1]);
    storeSubjectU32(address + 8, host.word[2]);
    // The kernel writes the whole record: what a form leaves out reads as 0, never as what the
    // memory held before (an earlier frame's value).
    for (uint32_t offset = 12; offset < kSubjectSiginfoBytes; offset += 4)
        storeSubjectU32(address + offset, 0);
    switch (code) {
    case kSiUser:
    case kSiKernel:
        putUnionWords(address, host, {4, 5});
        return;
    case kSiSigio:
        putUnionWords(address, host, {5, 6});
        return;
    default:
        break;
    }
    // Codes above SI_KERNEL (a tracer's stop reports, SIGTRAP with the event) are sent ones.
    if (code > kSiKernel) {
        putUnionWords(address, host, {4, 5});
        return;
    }
    // Every other code below 0 (sigqueue, tkill, timers, message queues, asynchronous I/O and
    // name look-ups, or a sender's own) has the queued form: sender, then value.
    if (code < 0) {
        putUnionWords(address, host, {4, 5, 6});
        return;
    }
    if (isFaultSignal(signo)) {
        putUnionWords(address, host, {5});  // the fault address's low half
    } else if (signo == SIGFPE) {
        if (preciseExceptionsEnabled)
            putUnionWords(address, host, {5});
    } else if (signo == SIGCHLD) {
        // utime and stime are 64-bit on the host: their low halves.
        putUnionWords(address, host, {4, 5, 6, 9, 11});
    } else if (signo >= 32) {
        putUnionWords(address, host, {5, 6});
    } else if (code >= kPollFirst && code <= kPollLast) {
        // A poll code on another signal (SIGIO after F_SETSIG): band's low half, then fd.
        putUnionWords(address, host, {5, 6});
    } else {
        // Any other code is described as a sender's record rather than ending the process.
        putUnionWords(address, host, {4, 5});
    }
}

void Fuse::getSiginfo(siginfo_t* out, uint32_t address)
{
    uint32_t words[32];
    memcpy(words, out, sizeof words);
    for (int i = 0; i < 3; ++i)
        words[i] = loadSubjectU32(address + 4 * i);
    const int signo = int(words[0]);
    const int code = int(words[2]);
    if (code == kSiUser) {
        words[4] = loadSubjectU32(address + 12);
        words[5] = loadSubjectU32(address + 16);
    } else if (signo == SIGCHLD && code > 0 && code != kSiKernel) {
        words[4] = loadSubjectU32(address + 12);
        words[5] = loadSubjectU32(address + 16);
        words[6] = loadSubjectU32(address + 20);
        // utime and stime widen to the host's 64-bit clock values.
        words[8] = 0;
        words[9] = loadSubjectU32(address + 24);
        words[10] = 0;
        words[11] = loadSubjectU32(address + 28);
    } else if (code >= kPollFirst && code <= kPollLast && !isFaultSignal(signo) &&
               signo != SIGFPE) {
        // The poll form: band is a long (the host's 64 bits, sign-extended), then fd.
        const uint32_t band = loadSubjectU32(address + 12);
        words[4] = (band & 0x80000000u) != 0 ? 0xffffffffu : 0;
        words[5] = band;
        words[6] = loadSubjectU32(address + 16);
    } else {
        // The queued, timer and kernel forms, and every form not told apart here: the three
        // union words carry whatever the sender put there.
        for (int i = 0; i < 3; ++i)
            words[4 + i] = loadSubjectU32(address + 12 + 4 * i);
    }
    memcpy(out, words, sizeof words);
}

void Fuse::getSubjectTrapCodeFromTarget(const siginfo_t* info, const ucontext_t* context,
                                        uint32_t* trapno, uint32_t* err)
{
    const int signo = info->si_signo;
    const int code = info->si_code;
    const bool sent = (code >= kSiTkill && code <= 0) || code == kSiAsyncNameLookup ||
                      code == kSiKernel;
    if (sent || signo == SIGALRM || signo == SIGCHLD || signo == SIGVTALRM ||
        signo == SIGWINCH || signo == SIGFPE) {
        *trapno = 0;
        *err = 0;
        return;
    }
    if (signo == SIGSEGV || signo == SIGBUS) {
        if (context == nullptr)
            return;
        const HostFaultInfo fault = readHostFaultInfo(signo, info, context);
        if (fault.trap == HOST_TRAP_DATA_STORAGE) {
            *trapno = 14;  // page fault
            *err = 4 | (uint32_t(code) == kSegvAccessError ? 1u : 0u) |
                   (fault.isStore() ? 2u : 0u);
            return;
        }
        if (fault.trap == HOST_TRAP_INSTRUCTION_STORAGE) {
            ErrorReporterTamber::reportError(
                SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                "Fuse::getSubjectTrapCodeFromTarget: ISI exception at address %p.\n",
                info->si_addr);
        }
        ErrorReporterTamber::reportError(
            SEVERITY_ERROR, ERROR_TYPE_GENERAL,
            "Fuse::getSubjectTrapCodeFromTarget: Unimplemented segv case (0x%x)\n", fault.trap);
        return;
    }
    // Real-time signals and any other signal raised without a fault carry no trap.
    *trapno = 0;
    *err = 0;
}
