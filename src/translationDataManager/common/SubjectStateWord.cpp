// State word refresh from the thread's registers, and printing.
#include "translationDataManager/common/SubjectStateWord.h"

#include "subjectMachineStateManager/common/RegisterID.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <string.h>

namespace stateword {

// Brings a 64-bit state word up to date with a thread's registers, and prints it. refreshStateWord
// reads the refresh kind from bits 16-17, hands the word to the helper for that kind and stores
// the result with the kind cleared. The helpers replace their own bits and pass the others
// through. Registers are read from the thread's slots, and a segment refresh may also write a base
// slot. The segment check rule is one pointer for the whole process, null until it is installed.
uint32_t readRegister(const ThreadContext* thread, uint32_t id)
{
    return loadRegisterSlot(thread->registerBlock, id);
}

void writeRegister(ThreadContext* thread, uint32_t id, uint32_t value)
{
    storeRegisterSlot(thread->registerBlock, id, value);
}

uint32_t codeOffsetOf(const ThreadContext* thread, uint64_t word, uint32_t linear)
{
    // Unsigned arithmetic wraps modulo 2^32, so this and linearOfCodeOffset undo each other. With
    // the CS mark set and a base of 0x10000, linear 0x10400 gives offset 0x400.
    return (word & kSelectorCS) ? linear - readRegister(thread, REG_CS_BASE) : linear;
}

uint32_t linearOfCodeOffset(const ThreadContext* thread, uint64_t word, uint32_t offset)
{
    return (word & kSelectorCS) ? offset + readRegister(thread, REG_CS_BASE) : offset;
}

namespace {
SegmentCheckRule segmentCheckRule = nullptr;
}  // namespace

void setSegmentCheckRule(SegmentCheckRule rule)
{
    segmentCheckRule = rule;
}

bool segmentNeedsChecks(ThreadContext* thread, uint32_t segment)
{
    // The selector is the low 16 bits of the slot; the upper half is dropped before the rule sees
    // it.
    return segmentCheckRule != nullptr && segmentCheckRule(thread, readRegister(thread, segment) & 0xFFFF);
}

uint64_t withSegmentChecks(uint64_t word, ThreadContext* thread, uint32_t segment)
{
    const uint64_t bit = segmentCheckBit(segment);
    // A register without a check bit leaves the word as it is, and the rule is not called.
    if (bit == 0)
        return word;
    return segmentNeedsChecks(thread, segment) ? (word | bit) : (word & ~bit);
}

}  // namespace stateword

namespace {

using namespace stateword;

uint64_t withBit(uint64_t word, uint64_t bit, bool set)
{
    return set ? (word | bit) : (word & ~bit);
}

uint64_t withTop(uint64_t word, uint32_t top)
{
    // The old top is cleared first, since OR alone could not lower it. The new one is taken modulo
    // 8, so 9 becomes 1.
    return (word & ~(7ull << kTopShift)) | (static_cast<uint64_t>(top & 7) << kTopShift);
}

uint64_t refreshNewTop(uint64_t word, const ThreadContext* thread)
{
    uint32_t n = readRegister(thread, REG_TEMP1);
    word = withTop(word, n);
    // The pushed register is in use whatever it holds: FSINCOS and FPTAN push NaNs too. An
    // index beyond 7 sets no bit outside the validity mask.
    if (n < 8) {
        word |= 1ull << (kValidityShift + n);
    }
    return word;
}

uint64_t refreshFromTagWord(uint64_t word, const ThreadContext* thread)
{
    word = withTop(word, readRegister(thread, REG_FP_STACK_TOP));
    word = withBit(word, kStackFault, readRegister(thread, REG_FPSF) != 0);
    uint32_t tags = readRegister(thread, REG_FPTAG);
    uint64_t validity = 0;
    for (uint32_t i = 0; i < 8; ++i) {
        // An x87 tag of 3 means empty. Tags 0x3FFF leave just register 7 in use: validity is 0x80,
        // which lands in bit 31 of the word.
        if (((tags >> (2 * i)) & 3) != 3) {
            validity |= 1ull << i;
        }
    }
    // Replaces the whole validity field, where refreshNewTop adds one register to it.
    return (word & ~(0xFFull << kValidityShift)) | (validity << kValidityShift);
}

uint64_t refreshSegment(uint64_t word, ThreadContext* thread, uint32_t n)
{
    uint32_t sizeIsDefault16 = readRegister(thread, REG_TEMP2) == 0;
    if (n == REG_FS || n == REG_GS) {
        return withSegmentChecks(word, thread, n);
    }
    // Tested before the slot is read, so a number past the enum never reaches the register block.
    if (n >= LAST_VALUE_RegisterID) {
        return word;
    }
    uint32_t value = readRegister(thread, n);
    if (n == REG_CS) {
        // A flat CS gets base 0 and loses both marks, so offsets equal linear addresses. Any other
        // selector sets the mark, and temp2 gives the size: 0 means 16-bit.
        if (value == kStandardCodeSelector) {
            writeRegister(thread, REG_CS_BASE, 0);
            return word & ~(kSelectorCS | kCode16);
        }
        return withBit(word | kSelectorCS, kCode16, sizeIsDefault16);
    }
    if (n == REG_SS) {
        if (value == kStandardDataSelector) {
            writeRegister(thread, REG_SS_BASE, 0);
            word &= ~(kSelectorSS | kStack16);
        } else {
            word = withBit(word | kSelectorSS, kStack16, sizeIsDefault16);
        }
        return withSegmentChecks(word, thread, n);
    }
    // ES and DS; bits that would fall outside the four-bit field are dropped.
    uint32_t index = n - REG_ES;
    if (n < REG_ES || index > 3) {
        return word;
    }
    // Index 0 (ES) marks bit 46 and index 3 bit 49.
    word = withBit(word, 1ull << (kSelectorShift + index), value != kStandardDataSelector);
    return withSegmentChecks(word, thread, n);
}

}  // namespace

void refreshStateWord(uint64_t* out, const uint64_t* in, ThreadContext* thread)
{
    // Working on a local copy lets `out` and `in` be the same word.
    uint64_t word = *in;
    switch ((word & kRefreshMask) >> kRefreshShift) {
    case 0:
        word = refreshNewTop(word, thread);
        break;
    case 1:
        word = refreshFromTagWord(word, thread);
        break;
    case 2:
        word = withBit(word, kDirection, (readRegister(thread, REG_DF) & 1) != 0);
        break;
    default: {
        const uint32_t named = readRegister(thread, REG_TEMP1);
        // The direction flag is masked off so that the helper sees the plain register number.
        word = refreshSegment(word, thread, named & ~kRefreshDirectionToo);
        if (named & kRefreshDirectionToo)
            word = withBit(word, kDirection, (readRegister(thread, REG_DF) & 1) != 0);
        break;
    }
    }
    *out = word & ~kRefreshMask;
}

namespace {

uint64_t field(uint64_t word, uint32_t first, uint32_t last)
{
    // field(w, 43, 45) shifts by 43 and keeps three bits. The width must stay below 64, as a shift
    // by 64 is undefined.
    return (word >> first) & ((1ull << (last - first + 1)) - 1);
}

}  // namespace

std::ostream& operator<<(std::ostream& stream, const SubjectExecutionState& state)
{
    // Not strictly in bit order: bit 5 is printed between 35 and 34, and bit 7 after bit 3. The
    // access check bits 58-63 are not printed. The stream is left in hex.
    const uint64_t w = state.stateWord;
    stream << std::hex << field(w, 46, 49);
    stream << ' ' << std::hex << field(w, 43, 45);
    stream << ' ' << std::hex << field(w, 36, 42);
    stream << ' ' << std::hex << field(w, 35, 35);
    stream << ' ' << std::hex << field(w, 5, 5);
    stream << (field(w, 34, 34) ? " y" : " n");
    stream << ' ' << std::hex << field(w, 32, 33);
    stream << ' ' << std::hex << field(w, 24, 31);
    stream << ' ' << std::hex << field(w, 4, 4);
    stream << ' ' << std::hex << field(w, 3, 3);
    stream << (field(w, 7, 7) ? " f80" : " f64");
    stream << ' ' << std::hex << field(w, 8, 15);
    stream << ' ' << std::hex << field(w, 21, 23);
    stream << ' ' << std::hex << field(w, 18, 20);
    stream << ' ' << std::hex << field(w, 16, 17);
    stream << ' ' << std::hex << field(w, 2, 2);
    stream << (field(w, 1, 1) ? " c16" : " c32");
    stream << (field(w, 0, 0) ? " s16" : " s32");
    return stream;
}
