// The lazy-flags kind table. RCR's OF is MSB(value) XOR CF before the rotate (count 1), as
// x86 defines it, not the top bit alone.
#include "irConstructor/Sx86/LazyFlagsKindTable.h"

#include "irConstructor/Sx86/X86DecodeIds.h"

namespace {

using R = FlagRule;
// Masks for needsPrevious, in rule order OF, SF, ZF, AF, PF, CF from bit 0 up. CF is bit 5, hence
// 0x20, and the other five flags make 0x1F.
constexpr uint8_t kAll = 0x3F;
constexpr uint8_t kAllButCf = 0x1F;
constexpr uint8_t kCf = 0x20;

constexpr LazyFlagsKindRow row(R of, R sf, R zf, R af, R pf, R cf, uint8_t previous, uint8_t id,
                               uint8_t sub = 0)
{
    return LazyFlagsKindRow{{of, sf, zf, af, pf, cf}, previous, id, sub};
}

// Logic operations clear OF, AF and CF outright and take SF, ZF and PF from the result, so no
// earlier flag value has to be kept.
constexpr LazyFlagsKindRow kLogic(uint8_t sub) { return row(R::Zero, R::S, R::Z, R::Zero, R::P, R::Zero, 0, X86I_ALU, sub); }
// All six previous flags are kept because an x86 shift whose masked count is zero leaves the flags
// unchanged, and the count may only be known at run time.
constexpr LazyFlagsKindRow kShiftRow(R of, R cf, uint8_t id)
{
    return row(of, R::ShS, R::ShZ, R::ShA, R::ShP, cf, kAll, id);
}
// x86 rotates touch only OF and CF, so the other four flags are Keep; the previous OF and CF are
// needed too, for a zero count and for rotates through carry.
constexpr LazyFlagsKindRow kRotateRow(R of, R cf, uint8_t id)
{
    return row(of, R::Keep, R::Keep, R::Keep, R::Keep, cf, kAll, id);
}
// Fills kind numbers that have no operation, so that the later rows stay at their own index.
constexpr LazyFlagsKindRow kError = row(R::Keep, R::Keep, R::Keep, R::Keep, R::Keep, R::Keep, 0, X86I_EMPTY);
// The caller chooses the mask because the carry rules differ: clc and stc ignore the old CF and
// keep the other five flags, while cmc inverts the old CF and needs all six.
constexpr LazyFlagsKindRow kCarryOnly(R cf, uint8_t previous)
{
    return row(R::Keep, R::Keep, R::Keep, R::Keep, R::Keep, cf, previous, X86I_FLAG_ONLY);
}

} // namespace

// Indexed by kind, so a row's position is its key and rows cannot be reordered or dropped. A flag
// with a Keep rule, or one that a rule reads as input, has its bit in needsPrevious: inc shares
// the overflow and adjust rules of add but keeps CF (0x20), adc reads CF as carry in (0x20), sahf
// leaves OF alone (0x01), daa and das read AF and CF (0x08 + 0x20 = 0x28), and arpl changes only
// ZF (0x3F - 0x04 = 0x3B).
const LazyFlagsKindRow lazyFlagsKindTable[LF_KIND_COUNT] = {
    row(R::SubO, R::S, R::Z, R::SubA, R::P, R::SubC, 0, X86I_ALU, 1),            // 0 sub
    row(R::AddO, R::S, R::Z, R::AddA, R::P, R::AddC, 0, X86I_ALU, 0),            // 1 add
    kLogic(2), kLogic(3), kLogic(4),                                             // 2-4 and, or, xor
    row(R::AddO, R::S, R::Z, R::AdcA, R::P, R::AdcC, kCf, X86I_ADC_SBB, 0),      // 5 adc
    row(R::SbbO, R::S, R::Z, R::SbbA, R::P, R::SbbC, kCf, X86I_ADC_SBB, 1),      // 6 sbb
    row(R::AddO, R::S, R::Z, R::AddA, R::P, R::Keep, kCf, X86I_ALU, 0),          // 7 inc
    row(R::SubO, R::S, R::Z, R::SubA, R::P, R::Keep, kCf, X86I_ALU, 1),          // 8 dec
    kShiftRow(R::ShlO, R::ShlC, X86I_SHL),                                       // 9 shl
    kShiftRow(R::ShlO, R::ShlC, X86I_SHLD),                                      // 10 shld
    kShiftRow(R::ShrO, R::ShrC, X86I_SHR),                                       // 11 shr
    kShiftRow(R::ShrdO, R::ShrC, X86I_SHRD),                                     // 12 shrd
    kShiftRow(R::SarO, R::SarC, X86I_SAR),                                       // 13 sar
    kRotateRow(R::ShlO, R::RolC, X86I_ROL),                                      // 14 rol
    kRotateRow(R::ShlO, R::RclC, X86I_RCL),                                      // 15 rcl
    kRotateRow(R::RorO, R::RorC, X86I_ROR),                                      // 16 ror
    kRotateRow(R::RcrO, R::RcrC, X86I_RCR),                                      // 17 rcr
    row(R::MulC, R::Zero, R::Zero, R::Zero, R::Zero, R::MulC, 0, X86I_FLAG_ONLY), // 18 mul
    row(R::ImulC, R::Zero, R::Zero, R::Zero, R::Zero, R::ImulC, 0, X86I_FLAG_ONLY), // 19 imul
    row(R::Keep, R::Keep, R::Keep, R::Keep, R::Keep, R::BtC, kAllButCf, X86I_FLAG_ONLY), // 20 bts
    row(R::ShlO, R::ShS, R::ShZ, R::ShA, R::ShP, R::ShlC, 0, X86I_SHL),          // 21 shl1
    row(R::Zero, R::Zero, R::BsZ, R::Zero, R::Zero, R::Zero, 0, X86I_FLAG_ONLY), // 22 bsc
    row(R::NegO, R::S, R::Z, R::NegA, R::P, R::NegC, 0, X86I_NOT_NEG, 1),        // 23 neg
    kError, kError, kError, kError, kError, kError, kError, kError,              // 24-31
    row(R::Keep, R::Keep, R::Keep, R::Keep, R::Keep, R::Keep, kAll, X86I_FLAG_ONLY), // 32 rectified
    row(R::Zero, R::Zero, R::Zero, R::Zero, R::Zero, R::Zero, 0, X86I_FLAG_ONLY), // 33 clr
    kError,                                                                      // 34
    row(R::Keep, R::Sahf, R::Sahf, R::Sahf, R::Sahf, R::Sahf, 0x01, X86I_FLAG_ONLY), // 35 sahf
    row(R::Zero, R::Zero, R::Z8, R::AdjustA, R::P, R::AdjustA, 0x08, X86I_AAA_AAS, 0), // 36 aaa
    row(R::Zero, R::Zero, R::Z8, R::AdjustA, R::P, R::AdjustA, 0x08, X86I_AAA_AAS, 1), // 37 aas
    row(R::Zero, R::B7, R::Z8, R::Zero, R::P, R::Zero, 0, X86I_AAD),             // 38 aad
    row(R::Zero, R::B7, R::Z8, R::Zero, R::P, R::Zero, 0, X86I_AAM),             // 39 aam
    row(R::Zero, R::B7, R::Z8, R::AdjustA, R::P, R::DaaC, 0x28, X86I_DAA_DAS, 0), // 40 daa
    row(R::Zero, R::B7, R::Z8, R::AdjustA, R::P, R::DasC, 0x28, X86I_DAA_DAS, 1), // 41 das
    kCarryOnly(R::Zero, kAllButCf),                                              // 42 clc
    kCarryOnly(R::Cmc, kAll),                                                    // 43 cmc
    kCarryOnly(R::One, kAllButCf),                                               // 44 stc
    row(R::Zero, R::Zero, R::FcZ, R::Zero, R::FcP, R::FcC, 0x09, X86I_FLAG_ONLY), // 45 fcomi
    row(R::Error, R::Error, R::Error, R::Error, R::Error, R::Error, 0, X86I_ALU, 1), // 46 err
    row(R::Keep, R::Keep, R::ArplZ, R::Keep, R::Keep, R::Keep, 0x3B, X86I_ARPL), // 47 arpl
};

// Runs parallel to lazyFlagsKindTable and must change with it; the unused numbers 24-31, 34 and 46
// read "err".
const char* const lazyFlagsKindNames[LF_KIND_COUNT] = {
    "sub", "add", "and", "or", "xor", "adc", "sbb", "inc", "dec", "shl", "shld", "shr",
    "shrd", "sar", "rol", "rcl", "ror", "rcr", "mul", "imul", "bts", "shl1", "bsc", "neg",
    "err", "err", "err", "err", "err", "err", "err", "err", "rectified", "clr", "err", "sahf",
    "aaa", "aas", "aad", "aam", "daa", "das", "clc", "cmc", "stc", "fcomi", "err", "arpl",
};
