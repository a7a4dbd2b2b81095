// The subject state record of a thread read and written from ordinary code: slot byte order,
// partial registers, the lazy-flags word, doubles in two slots, and little-endian subject memory.
#include "irConstructor/Sx86/X86DataManagement.h"

#include "subjectMachineStateManager/common/SubjectExecutionState.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/SubjectMemoryAccess.h"

#include <string.h>

namespace {

// The block's exit mark: its successors may see a lazy-flags word other than its own.
constexpr uint8_t kBlockExitMark = 0x04;
// Bits 16 and 17 of the lazy-flags word say where DF is kept. The value 2 means its register slot;
// with any other value bit 4 of the word itself holds it.
constexpr uint64_t kDfLocationMask = 3ull << 16;
constexpr uint64_t kDfInSlot = 2ull << 16;
constexpr uint64_t kDfValueBit = 1ull << 4;

uint32_t loadSlot(const ThreadContext* t, unsigned slot)
{
    return loadRegisterSlot(t->registerBlock, slot);
}

void storeSlot(ThreadContext* t, unsigned slot, uint32_t value)
{
    storeRegisterSlot(t->registerBlock, slot, value);
}

// The width must stay below 32, or the shift that forms the mask is undefined; the callers pass 8
// and 16. With extension 0 the value returns unmasked, so a caller that asks for AL that way gets
// the whole slot.
uint32_t extend(uint32_t value, unsigned bits, unsigned extension)
{
    uint32_t mask = (1u << bits) - 1;
    switch (extension) {
    case 1: {
        uint32_t sign = 1u << (bits - 1);
        // Flipping the sign bit and subtracting it again extends the sign without a branch: for 8
        // bits, 0x80 becomes 0 and then 0xFFFFFF80, while 0x7F becomes 0xFF and then 0x7F again.
        return ((value & mask) ^ sign) - sign;
    }
    case 2:
        return value & mask;
    default:
        return value;
    }
}

// An access of n bytes at a crosses a host page when (a + n) mod P lies in 1 .. n - 1.
bool crossesPage(uint32_t address, unsigned size)
{
    // With 4096-byte pages, four bytes at 0x1FFE end at 0x2002, which leaves 2, so they cross. At
    // 0x1FFC the remainder is 0: the access ends exactly on the boundary and stays in one page.
    uint32_t end = (address + size) & (MultiRangePosixMemoryMapper::hostPageSize() - 1);
    return end != 0 && end < size;
}

uint8_t readByte(uint32_t address)
{
    if (directSubjectAccess)
        return loadSubjectLE8(address);
    return loadMapped8(address);
}

void writeByte(uint32_t address, uint8_t value)
{
    if (directSubjectAccess)
        storeSubjectLE8(address, value);
    else
        storeMapped8(address, value);
}

// Little-endian value of `size` bytes, split byte by byte only where it crosses a page.
uint64_t readLittleEndian(uint32_t address, unsigned size)
{
    if (directSubjectAccess) {
        switch (size) {
        case 2: return loadSubjectLE16(address);
        case 4: return loadSubjectLE32(address);
        default: break;
        }
    } else if (!crossesPage(address, size)) {
        switch (size) {
        case 2: return loadMappedLE16(address);
        case 4: return loadMappedLE32(address);
        default: break;
        }
    }
    // Reached for a page crossing or a size other than 2 and 4. The lowest address supplies the
    // lowest byte, so 0x34 followed by 0x12 gives 0x1234 whatever the host's byte order. The cast
    // to 64 bits comes before the shift, so up to eight bytes fit.
    uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i)
        value |= uint64_t(readByte(address + i)) << (8 * i);
    return value;
}

void writeLittleEndian(uint32_t address, uint64_t value, unsigned size)
{
    if (directSubjectAccess) {
        switch (size) {
        case 2: storeSubjectLE16(address, uint16_t(value)); return;
        case 4: storeSubjectLE32(address, uint32_t(value)); return;
        default: break;
        }
    } else if (!crossesPage(address, size)) {
        switch (size) {
        case 2: storeMappedLE16(address, uint16_t(value)); return;
        case 4: storeMappedLE32(address, uint32_t(value)); return;
        default: break;
        }
    }
    for (unsigned i = 0; i < size; ++i)
        writeByte(address + i, uint8_t(value >> (8 * i)));
}

} // namespace

// Reads a register against a lazy-flags word that the caller supplies. The word is dereferenced
// only for REG_DF with useWord set; every other register comes from its slot alone.
uint32_t X86DataManagement::getRegisterFromFlagsWord(ThreadContext* t, const uint64_t* word,
                                                     bool useWord, RegisterID reg,
                                                     unsigned extension)
{
    if (reg <= REG_EDI)
        return loadSlot(t, reg);
    if (reg >= REG_AL && reg <= REG_BH) {
        // The low two bits of the number name the slot for both byte groups, so AL and AH both
        // come from EAX's slot. The high group is then shifted down by 8 before it is extended.
        uint32_t value = loadSlot(t, reg & 3);
        if (reg >= REG_AH)
            value >>= 8;
        return extend(value, 8, extension);
    }
    if (reg >= REG_AX && reg <= REG_DI)
        return extend(loadSlot(t, reg & 7), 16, extension);
    if (reg == REG_DF && useWord && (*word & kDfLocationMask) != kDfInSlot)
        return (*word & kDfValueBit) ? 1 : 0;
    return loadSlot(t, reg);
}

uint32_t X86DataManagement::getRegister(ThreadContext* t, const BasicBlock* block, RegisterID reg,
                                        unsigned extension)
{
    // Registers above REG_DI other than DF don't depend on the flags word, so they skip building
    // it.
    if (reg > REG_DI && reg != REG_DF)
        return loadSlot(t, reg);
    uint64_t word;
    getFlagsWord(&word, t);
    // Without a block, or with one that lacks the exit mark, DF is taken from its slot whatever
    // the word says.
    bool useWord = block != nullptr && (block->flags & kBlockExitMark) != 0;
    return getRegisterFromFlagsWord(t, &word, useWord, reg, extension);
}

// A write to a partial register merges into its 32-bit slot and leaves the other bits alone: 0x12
// written to AH turns 0xAABBCCDD into 0xAABB12DD. Excess upper bits of the value are dropped.
void X86DataManagement::setRegister(ThreadContext* t, RegisterID reg, uint32_t value)
{
    if (reg >= REG_AL && reg <= REG_BL) {
        unsigned slot = reg & 3;
        storeSlot(t, slot, (loadSlot(t, slot) & ~0xFFu) | (value & 0xFFu));
    } else if (reg >= REG_AH && reg <= REG_BH) {
        unsigned slot = reg & 3;
        storeSlot(t, slot, (loadSlot(t, slot) & ~0xFF00u) | ((value << 8) & 0xFF00u));
    } else if (reg >= REG_AX && reg <= REG_DI) {
        unsigned slot = reg & 7;
        storeSlot(t, slot, (loadSlot(t, slot) & ~0xFFFFu) | (value & 0xFFFFu));
    } else {
        storeSlot(t, reg, value);
    }
}

void X86DataManagement::getFlagsWord(uint64_t* out, ThreadContext* t)
{
    *out = (uint64_t(loadSlot(t, REG_COMPTAG1)) << 32) | loadSlot(t, REG_COMPTAG2);
}

// Must split the word exactly as getFlagsWord() joins it: upper half in REG_COMPTAG1, lower half
// in REG_COMPTAG2.
void X86DataManagement::setFlagsWord(ThreadContext* t, uint64_t word)
{
    storeSlot(t, REG_COMPTAG1, uint32_t(word >> 32));
    storeSlot(t, REG_COMPTAG2, uint32_t(word));
}

void X86DataManagement::getSubjectExecutionState(SubjectExecutionState* out, ThreadContext* t)
{
    uint64_t word;
    getFlagsWord(&word, t);
    *out = SubjectExecutionState(word, loadSlot(t, REG_EIP));
}

// Host order: the upper word in the first slot. Swap mode 2: the eight bytes little-endian.
double X86DataManagement::getDoubleSlot(ThreadContext* t, RegisterID slot)
{
    uint64_t bits = loadRegisterSlotPair(t->registerBlock, slot);
    double value;
    // Copies the bit pattern without converting it, so NaN payloads and signed zeros survive, and
    // no pointer of the wrong type is dereferenced.
    memcpy(&value, &bits, sizeof value);
    return value;
}

void X86DataManagement::setDoubleSlot(ThreadContext* t, RegisterID slot, double value)
{
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    storeRegisterSlotPair(t->registerBlock, slot, bits);
}

float X86DataManagement::getFloatSlot(ThreadContext* t, RegisterID slot)
{
    uint32_t bits = loadSlot(t, slot);
    float value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

uint32_t X86DataManagement::readMemory32(ThreadContext*, uint32_t address)
{
    return uint32_t(readLittleEndian(address, 4));
}

uint64_t X86DataManagement::readMemory64(ThreadContext*, uint32_t address)
{
    // Two 4-byte reads keep the word path of readLittleEndian(), which has no case for 8 and would
    // go byte by byte. When a page boundary cuts through one half, only that half is split.
    return readLittleEndian(address, 4) | (readLittleEndian(address + 4, 4) << 32);
}

int32_t X86DataManagement::readMemory16Signed(ThreadContext*, uint32_t address)
{
    // The cast to int16_t carries the sign into the 32-bit result: 0xFFFE in memory returns -2.
    return int16_t(readLittleEndian(address, 2));
}

void X86DataManagement::readMemoryExtended(ThreadContext* t, uint64_t* significand,
                                           uint16_t* signExponent, uint32_t address)
{
    *significand = readMemory64(t, address);
    *signExponent = uint16_t(readLittleEndian(address + 8, 2));
}

void X86DataManagement::readMemory10Bytes(ThreadContext*, uint8_t out[10], uint32_t address)
{
    // The bytes keep their memory order and are never joined into an integer, so the host's byte
    // order plays no part.
    for (unsigned i = 0; i < 10; ++i)
        out[i] = readByte(address + i);
}

void X86DataManagement::writeMemory8(uint8_t value, uint32_t address)
{
    writeByte(address, value);
}

void X86DataManagement::writeMemory16(uint16_t value, uint32_t address)
{
    writeLittleEndian(address, value, 2);
}

void X86DataManagement::writeMemory32(uint32_t value, uint32_t address)
{
    writeLittleEndian(address, value, 4);
}

void X86DataManagement::writeMemory64(uint64_t value, uint32_t address)
{
    // The low half goes to the lower address, matching the order in which readMemory64() joins the
    // halves.
    writeLittleEndian(address, uint32_t(value), 4);
    writeLittleEndian(address + 4, uint32_t(value >> 32), 4);
}

void X86DataManagement::writeMemoryExtended(uint64_t significand, uint16_t signExponent,
                                            uint32_t address)
{
    writeMemory64(significand, address);
    // The sign and exponent follow the eight significand bytes, at offsets 8 and 9, so exactly ten
    // bytes are written and nothing beyond them is touched.
    writeLittleEndian(address + 8, signExponent, 2);
}

void X86DataManagement::writeMemory10Bytes(const uint8_t in[10], uint32_t address)
{
    for (unsigned i = 0; i < 10; ++i)
        writeByte(address + i, in[i]);
}

void X86DataManagement::tryWritingAt(uint32_t address)
{
    // The value is dropped; the read is there for its access to the exact address, before the
    // aligned word is touched.
    readByte(address);
    // Rounding down to a word, as from 0x1003 to 0x1000, can't leave the page, because page
    // boundaries are multiples of 4. The word touched therefore has the same page protection as
    // the byte asked about.
    const uint32_t word = address & ~3u;
    if (directSubjectAccess)
        touchFencedWordAt(word);
    else
        touchMappedWordAt(mappedHostAddress(word));
}
