// The 80-bit arithmetic at the single and double precision controls (and the reserved value,
// which the x87 takes as extended) against the machine's x87: result bits and exception flags.
#include "OracleComparison.h"

namespace softfloattest {
namespace {

// The plain 1 is the reserved encoding of the x87 precision control field, in which 0 is single, 2
// is double and 3 is extended.
const int kPrecisions[] = {floatx80_precision_single, floatx80_precision_double, 1};

typedef floatx80 (*Binary)(floatx80, floatx80, int8, int8);
typedef x87oracle::Result<floatx80> (*BinaryReference)(floatx80, floatx80, int, int);

// Repeats the whole comparison for each precision control, passing the same control to the library
// and to the reference.
void compareBinary(const char* name, Binary routine, BinaryReference reference, uint64_t seed)
{
    for (int pc : kPrecisions) {
        // The precision is part of the name, as in "floatx80_add_pc pc 1", so a report shows which
        // pass it came from. Each pass has its own log.
        DifferenceLog log((std::string(name) + " pc " + std::to_string(pc)).c_str());
        auto compare = [&](floatx80 a, floatx80 b, int mode) {
            // The loops count in int, which the reference takes as it is; the library routine
            // wants int8 for both controls.
            auto got = runLibrary([&] { return routine(a, b, int8(mode), int8(pc)); });
            auto expected = reference(a, b, mode, pc);
            log.check(show(a) + " " + show(b), mode, got.value, got.flags, expected.value, expected.flags);
        };
        const auto& edges = floatx80EdgeValues();
        // Seeding again inside the precision loop gives all three precisions the same random
        // operands. Within one precision the generator runs on from mode to mode.
        ValueGenerator generator(seed);
        for (int mode = 0; mode < 4; ++mode) {
            for (floatx80 a : edges)
                for (floatx80 b : edges)
                    compare(a, b, mode);
            // A quarter of the usual count is drawn per mode, since the loops run once for each of
            // the three precisions.
            for (int i = 0; i < randomCasesPerMode / 4; ++i) {
                floatx80 a = generator.floatx80Value();
                compare(a, generator.floatx80Near(a), mode);
            }
        }
    }
}

TEST(Floatx80PrecisionOracle, AddMatchesX87)
{
    compareBinary("floatx80_add_pc", floatx80_add_pc, x87oracle::addAtPrecision, 21);
}
TEST(Floatx80PrecisionOracle, SubMatchesX87)
{
    compareBinary("floatx80_sub_pc", floatx80_sub_pc, x87oracle::subAtPrecision, 22);
}
TEST(Floatx80PrecisionOracle, MulMatchesX87)
{
    compareBinary("floatx80_mul_pc", floatx80_mul_pc, x87oracle::mulAtPrecision, 23);
}
TEST(Floatx80PrecisionOracle, DivMatchesX87)
{
    compareBinary("floatx80_div_pc", floatx80_div_pc, x87oracle::divAtPrecision, 24);
}

// The square root takes one operand and so cannot go through compareBinary; the same loops are
// written out here.
TEST(Floatx80PrecisionOracle, SqrtMatchesX87)
{
    for (int pc : kPrecisions) {
        DifferenceLog log(("floatx80_sqrt_pc pc " + std::to_string(pc)).c_str());
        // As in compareBinary, the seed is set anew for each precision, so a result can be
        // compared with that of the same operand under another control.
        ValueGenerator generator(25);
        auto compare = [&](floatx80 a, int mode) {
            auto got = runLibrary([&] { return floatx80_sqrt_pc(a, int8(mode), int8(pc)); });
            auto expected = x87oracle::sqrtAtPrecision(a, mode, pc);
            log.check(show(a), mode, got.value, got.flags, expected.value, expected.flags);
        };
        for (int mode = 0; mode < 4; ++mode) {
            // The edge values are taken singly, in every mode and at every precision, before the
            // random ones.
            for (floatx80 a : floatx80EdgeValues())
                compare(a, mode);
            for (int i = 0; i < randomCasesPerMode / 4; ++i)
                compare(generator.floatx80Value(), mode);
        }
    }
}

} // namespace
} // namespace softfloattest
