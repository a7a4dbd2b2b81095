#include "codeGenerator/Tppc/WordEffects.h"

#include "codeGenerator/Tppc/PpcRegisters.h"

namespace wordEffects {

namespace {
bool isRecordForm(uint32_t word) { return (word & 1) != 0; }

} // namespace

bool isPlainIntegerWord(uint32_t word)
{
    const uint32_t primary = word >> 26, target = (word >> 21) & 31, field = (word >> 16) & 31;
    uint32_t written = target;
    switch (primary) {
    case 7: // mulli
    case 14: // addi
    case 15: // addis
        break;
    case 24: // ori
    case 25: // oris
    case 26: // xori
    case 27: // xoris
        written = field;
        break;
    case 20: // rlwimi
    case 21: // rlwinm
    case 23: // rlwnm
    case 30: // rldicl, rldicr, rldic, rldimi, rldcl, rldcr
        if (isRecordForm(word))
            return false;
        written = field;
        break;
    case 31: {
        if (isRecordForm(word))
            return false;
        const uint32_t xo = (word >> 1) & 0x3FF;
        switch (xo & 0x1FF) { // the XO forms without OE
        case 40: // subf
        case 104: // neg
        case 233: // mulld
        case 235: // mullw
        case 266: // add
            if (xo & 0x200)
                return false; // OE: overflow
            break;
        default:
            switch (xo) {
            case 24: // slw
            case 26: // cntlzw
            case 27: // sld
            case 28: // and
            case 60: // andc
            case 124: // nor
            case 316: // xor
            case 412: // orc
            case 444: // or (mr)
            case 476: // nand
            case 536: // srw
            case 539: // srd
            case 922: // extsh
            case 954: // extsb
            case 986: // extsw
                written = field;
                break;
            default:
                return false;
            }
        }
        break;
    }
    default:
        return false;
    }
    return written != ppcreg::kRegisterBlock && written != ppcreg::kStackPointer;
}

namespace {


bool isGeneralLoadOrStore(uint32_t word)
{
    const uint32_t primary = word >> 26;
    switch (primary) {
    case 32: case 33: case 34: case 35: // lwz, lwzu, lbz, lbzu
    case 36: case 37: case 38: case 39: // stw, stwu, stb, stbu
    case 40: case 41: case 42: case 43: // lhz, lhzu, lha, lhau
    case 44: case 45: // sth, sthu
    case 52: case 53: case 54: case 55: // stfs, stfsu, stfd, stfdu
    case 58: // ld, ldu, lwa
    case 62: // std, stdu
        return true;
    case 31:
        if (isRecordForm(word))
            return false;
        switch ((word >> 1) & 0x3FF) {
        case 21: case 23: case 87: case 279: case 534: case 790: // ldx, lwzx, lbzx, lhzx, lwbrx, lhbrx
        case 149: case 151: case 215: case 407: case 662: case 918: // stdx, stwx, stbx, sthx, stwbrx, sthbrx
        case 663: case 727: // stfsx, stfdx
            return true;
        default:
            return false;
        }
    default:
        return false;
    }
}
} // namespace

bool keepsCr0AndFloats(uint32_t word, uint32_t a, uint32_t b)
{
    if (isPlainIntegerWord(word) || isGeneralLoadOrStore(word))
        return true;
    // lfs, lfd into another register (no update forms).
    const uint32_t primary = word >> 26, target = (word >> 21) & 31;
    return (primary == 48 || primary == 50) && target != a && target != b;
}

} // namespace wordEffects
