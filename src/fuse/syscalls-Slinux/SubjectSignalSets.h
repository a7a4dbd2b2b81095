// x86 signal sets in subject memory (32-bit little-endian words, word k bit b = signal
// 32k + b + 1) against host sets (64-bit words, word k bit b = signal 64k + b + 1).
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_SUBJECTSIGNALSETS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_SUBJECTSIGNALSETS_H

#include <signal.h>
#include <stdint.h>

// The one set size the rt_ calls take: signals 1 to 64.
constexpr uint32_t kSubjectSigsetBytes = 8;

// Host word `index` of a set (signals 64 * index + 1 on).
uint64_t hostSetWord(const sigset_t& set, unsigned index);
void setHostSetWord(sigset_t* set, unsigned index, uint64_t value);

// The first `bytes` (a multiple of 4, at most 8) of an x86 set into an empty host set; x86 word
// 2k is the low half of host word k.
void loadSubjectSigset(uint32_t address, uint32_t bytes, sigset_t* out);
void storeSubjectSigset(uint32_t address, uint32_t bytes, const sigset_t& set);

// Signals 1 to 32 as an x86 word.
inline uint32_t lowSignals(const sigset_t& set)
{
    return uint32_t(hostSetWord(set, 0));
}

// A mask the subject keeps: SIGKILL and SIGSTOP can never be blocked.
void dropUnblockableSignals(sigset_t* set);

#endif
