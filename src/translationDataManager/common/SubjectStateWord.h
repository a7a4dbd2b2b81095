// The subject state word: its refresh from the thread's x87, flag and segment state, and its
// diagnostic printing.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_SUBJECTSTATEWORD_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_SUBJECTSTATEWORD_H

#include "subjectMachineStateManager/common/RegisterID.h"
#include "subjectMachineStateManager/common/SubjectExecutionState.h"

#include <ostream>
#include <stdint.h>

class ThreadContext;

namespace stateword {
constexpr uint64_t kStack16 = 1ull << 0;
constexpr uint64_t kCode16 = 1ull << 1;
constexpr uint64_t kStackFault = 1ull << 3;
constexpr uint64_t kDirection = 1ull << 4;
constexpr uint64_t kPrecision80 = 1ull << 7;
constexpr uint32_t kRefreshShift = 16;
constexpr uint64_t kRefreshMask = 3ull << kRefreshShift;
constexpr uint32_t kValidityShift = 24;
constexpr uint32_t kTopShift = 43;
constexpr uint32_t kSelectorShift = 46;  // ES, CS, SS, DS
constexpr uint64_t kSelectorCS = 1ull << 47;
constexpr uint64_t kSelectorSS = 1ull << 48;
constexpr uint32_t kStandardCodeSelector = 0x23;
constexpr uint32_t kStandardDataSelector = 0x2B;
// The thread runs in the interpreter, which checks its data accesses: for alignment while
// EFLAGS.AC is set (x86 Linux lets user mode set it; #AC is SIGBUS), and against the ES, SS, DS,
// FS or GS segment after it was loaded with a selector whose segment may refuse accesses (the
// null selector, a limit short of 4 GB, expand-down, read-only or code). Translated code makes
// neither check, so the common case (AC clear, flat segments, and the null FS a thread starts
// with, which nothing uses) costs nothing.
constexpr uint64_t kCheckedAlignment = 1ull << 58;
constexpr uint64_t kCheckedFs = 1ull << 59;
constexpr uint64_t kCheckedGs = 1ull << 60;
constexpr uint64_t kCheckedEs = 1ull << 61;
constexpr uint64_t kCheckedSs = 1ull << 62;
constexpr uint64_t kCheckedDs = 1ull << 63;
constexpr uint64_t kCheckedAccess =
    kCheckedAlignment | kCheckedFs | kCheckedGs | kCheckedEs | kCheckedSs | kCheckedDs;
// The check bit of a segment register; 0 for CS and any other register.
constexpr uint64_t segmentCheckBit(uint32_t segment)
{
    return segment == REG_ES   ? kCheckedEs
           : segment == REG_SS ? kCheckedSs
           : segment == REG_DS ? kCheckedDs
           : segment == REG_FS ? kCheckedFs
           : segment == REG_GS ? kCheckedGs
                               : 0;
}
// Added to the register number in temp1 of a segment refresh: the direction flag is taken from
// its slot too (IRET loads it with CS).
constexpr uint32_t kRefreshDirectionToo = 0x100;

// A subject register slot of the thread in host order (slots are byte-reversed in swap mode 2).
uint32_t readRegister(const ThreadContext* thread, uint32_t id);
void writeRegister(ThreadContext* thread, uint32_t id, uint32_t value);
// EIP as the program sees it, an offset in its code segment, from the linear address the
// translator runs at, and back: a CS other than the flat one (its mark in `word`) adds its base.
uint32_t codeOffsetOf(const ThreadContext* thread, uint64_t word, uint32_t linear);
uint32_t linearOfCodeOffset(const ThreadContext* thread, uint64_t word, uint32_t offset);
// Whether accesses through a selector's segment may be refused: the descriptor rule of the
// front end, which start-up installs. Until then no segment is checked.
using SegmentCheckRule = bool (*)(ThreadContext* thread, uint32_t selector);
void setSegmentCheckRule(SegmentCheckRule rule);
// Whether the segment register `segment` holds a selector whose accesses x86 may refuse.
bool segmentNeedsChecks(ThreadContext* thread, uint32_t segment);
// `word` with the check bit of `segment` (ES, SS, DS, FS or GS) as that register's segment asks.
uint64_t withSegmentChecks(uint64_t word, ThreadContext* thread, uint32_t segment);
}  // namespace stateword

// SubjectExecutionState::refreshStateWord: `in` completed from the thread's current state as its
// refresh kind (bits 16-17) asks; the kind is cleared.
void refreshStateWord(uint64_t* out, const uint64_t* in, ThreadContext* thread);

// Writes the word's fields, most significant first.
std::ostream& operator<<(std::ostream& stream, const SubjectExecutionState& state);

#endif
