/*
 * Decodes single PowerPC words to tell whether one may store over staged bytes or is a branch. The
 * overlap test is conservative: it answers false only for a non-store or a plain displacement
 * store provably clear of the bytes.
 */
#include "codeGenerator/Tppc/StagingSeparation.h"

#include "platform/HostFaultInfo.h"

namespace stagingSeparation {

namespace {
uint32_t primaryOf(uint32_t word) { return word >> 26; }
uint32_t extendedOf(uint32_t word) { return (word >> 1) & 0x3FF; }

} // namespace

bool writesMemory(uint32_t word)
{
    // A system call may write anywhere.
    return primaryOf(word) == 17 || isHostStoreInstruction(word);
}

bool mayWrite(uint32_t word, const StagedBytes& bytes)
{
    if (!writesMemory(word))
        return false;
    int32_t offset = int16_t(word & 0xFFFF);
    uint32_t size = 0;
    switch (primaryOf(word)) {
    case 36: case 52: size = 4; break; // stw, stfs
    case 38: size = 1; break; // stb
    case 44: size = 2; break; // sth
    case 54: size = 8; break; // stfd
    case 62: // std (stdu: low bits 1)
        // These two bits select the form and are not part of the offset, so only when zero does
        // `offset` hold the true displacement.
        if ((word & 3) != 0)
            return true;
        size = 8;
        break;
    default:
        return true;
    }
    // Another base register may hold an overlapping address, so offsets compare only under the
    // same base.
    if (((word >> 16) & 31) != bytes.base)
        return true;
    // Half-open ranges: against 8 bytes at -8, a stw at -4 overlaps, one at 0 does not.
    const int64_t start = offset, end = int64_t(offset) + size;
    return start < int64_t(bytes.offset) + bytes.size && int64_t(bytes.offset) < end;
}

bool isBranch(uint32_t word)
{
    switch (primaryOf(word)) {
    case 16: // bc
    case 18: // b
        return true;
    case 19: // bclr, bcctr
        return extendedOf(word) == 16 || extendedOf(word) == 528;
    default:
        return false;
    }
}

} // namespace stagingSeparation
