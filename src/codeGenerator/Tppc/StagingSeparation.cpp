#include "codeGenerator/Tppc/StagingSeparation.h"

namespace stagingSeparation {

namespace {
uint32_t primaryOf(uint32_t word) { return word >> 26; }
uint32_t extendedOf(uint32_t word) { return (word >> 1) & 0x3FF; }

bool isIndexedStore(uint32_t xo)
{
    switch (xo) {
    case 149: // stdx
    case 150: // stwcx.
    case 151: // stwx
    case 181: // stdux
    case 183: // stwux
    case 214: // stdcx.
    case 215: // stbx
    case 247: // stbux
    case 407: // sthx
    case 439: // sthux
    case 661: // stswx
    case 662: // stwbrx
    case 663: // stfsx
    case 695: // stfsux
    case 725: // stswi
    case 727: // stfdx
    case 759: // stfdux
    case 918: // sthbrx
    case 983: // stfiwx
    case 1014: // dcbz
        return true;
    default:
        return false;
    }
}
} // namespace

bool writesMemory(uint32_t word)
{
    switch (primaryOf(word)) {
    case 17: // sc
    case 36: case 37: case 38: case 39: // stw, stwu, stb, stbu
    case 44: case 45: case 47: // sth, sthu, stmw
    case 52: case 53: case 54: case 55: // stfs, stfsu, stfd, stfdu
    case 62: // std, stdu
        return true;
    case 31:
        return isIndexedStore(extendedOf(word));
    default:
        return false;
    }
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
        if ((word & 3) != 0)
            return true;
        size = 8;
        break;
    default:
        return true;
    }
    if (((word >> 16) & 31) != bytes.base)
        return true;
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
