// Software IEEE floating point on 32-, 64-, 80- and 128-bit formats, with the x87's NaN rules.
//
// The interface is that of SoftFloat release 2, with two differences that let subject threads run
// in parallel: every routine that rounds takes the rounding mode as its last argument, and the
// exception flags are kept per thread. Rounding modes and flags use the x87 encodings.
#pragma once

#include <cstdint>

typedef int flag;
typedef int int8;
typedef int int16;
typedef int32_t int32;
typedef int64_t int64;
typedef uint16_t bits16;
typedef uint32_t bits32;
typedef uint64_t bits64;
typedef int64_t sbits64;

typedef bits32 float32;
typedef bits64 float64;

// 64-bit significand with an explicit integer bit, then the sign and 15-bit exponent (bias 16383),
// in the order of the x87's memory format.
struct floatx80 {
    bits64 low;
    bits16 high;
};

// Sign, 15-bit exponent (bias 16383) and the top 48 fraction bits in `high`; the low 64 in `low`.
struct float128 {
    bits64 high;
    bits64 low;
};

// Rounding modes: the x87 rounding-control field.
enum {
    float_round_nearest_even = 0,
    float_round_down = 1,
    float_round_up = 2,
    float_round_to_zero = 3
};

// Exception flags: the bits of the x87 status word. Denormal is the x87's denormal-operand
// exception: the 80-bit arithmetic raises it for a denormal or pseudo-denormal operand of an
// operation that has no NaN or unsupported operand and is neither invalid nor a division by
// zero (those take precedence on the x87).
enum {
    float_flag_invalid = 1,
    float_flag_denormal = 2,
    float_flag_divbyzero = 4,
    float_flag_overflow = 8,
    float_flag_underflow = 16,
    float_flag_inexact = 32
};

// Sticky exception flags of the calling thread. Tininess is detected after rounding.
extern thread_local int8 float_exception_flags;
// Whether the calling thread's last rounding of a result (80-bit, single, double or integer)
// gave a magnitude above the exact one: the x87's C1 after it. Exact results set it to 0;
// operations that round nothing (NaN and special results) leave it as it was.
extern thread_local flag float_rounded_up;
void float_raise(int8 flags);

// Hears every raise of the calling thread, outside a HiddenFloatFlags scope, so that the
// program can keep the flags where its own readers look for them. Null: nobody listens.
typedef void (*FloatRaiseListener)(int8 flags);
extern FloatRaiseListener float_raise_listener;

// For the lifetime of the object, the thread's raises are intermediate ones of a computation
// whose flags the caller decides: the listener hears none of them, and the thread's flags are
// as before when it ends.
class HiddenFloatFlags {
public:
    HiddenFloatFlags();
    ~HiddenFloatFlags();
    HiddenFloatFlags(const HiddenFloatFlags&) = delete;
    HiddenFloatFlags& operator=(const HiddenFloatFlags&) = delete;
    // Ends the hiding before the object's end: the flags are as before, and raises from here
    // on are heard.
    void end();

private:
    int8 saved_;
    bool active_;
};

// Integer to floating point (exact).
floatx80 int32_to_floatx80(int32 a);
floatx80 int64_to_floatx80(int64 a);
float128 int32_to_float128(int32 a);

// 32- and 64-bit formats. float64_to_int32 saturates out-of-range values; float64_to_int64 gives
// the integer indefinite (0x8000000000000000) for NaNs and out-of-range values, as the x87 does.
floatx80 float32_to_floatx80(float32 a);
float64 float32_to_float64(float32 a);
floatx80 float64_to_floatx80(float64 a);
float32 float64_to_float32(float64 a, int8 roundingMode);
int32 float64_to_int32(float64 a, int8 roundingMode);
int64 float64_to_int64(float64 a, int8 roundingMode);

// 80-bit conversions. The integer conversions give the x87 integer indefinite (0x8000,
// 0x80000000, 0x8000000000000000) for NaNs, infinities, invalid encodings and out-of-range
// values, raising invalid alone (not inexact), except floatx80_to_int64_round_to_zero, which
// saturates by sign (NaNs give 0x8000000000000000).
int32 floatx80_to_int16(floatx80 a, int8 roundingMode);
int32 floatx80_to_int32(floatx80 a, int8 roundingMode);
int32 floatx80_to_int32_round_to_zero(floatx80 a);
int64 floatx80_to_int64(floatx80 a, int8 roundingMode);
int64 floatx80_to_int64_round_to_zero(floatx80 a);
float32 floatx80_to_float32(floatx80 a, int8 roundingMode);
float64 floatx80_to_float64(floatx80 a, int8 roundingMode);
float128 floatx80_to_float128(floatx80 a);

// Significand precision of 80-bit results: the x87 precision-control field. Single and double
// round the significand to 24 and 53 bits and keep the 80-bit exponent range; the reserved
// value 1 gives full precision, as 3 does.
enum {
    floatx80_precision_single = 0,
    floatx80_precision_double = 2,
    floatx80_precision_extended = 3
};

// 80-bit arithmetic, at full 64-bit precision; the _pc forms at the precision given. Unnormals,
// pseudo-NaNs and pseudo-infinities are invalid operands; pseudo-denormals are read as
// denormals. The remainder is IEEE's and exact, so its rounding mode is accepted only for
// symmetry.
floatx80 floatx80_round_to_int(floatx80 a, int8 roundingMode);
floatx80 floatx80_add(floatx80 a, floatx80 b, int8 roundingMode);
floatx80 floatx80_sub(floatx80 a, floatx80 b, int8 roundingMode);
floatx80 floatx80_mul(floatx80 a, floatx80 b, int8 roundingMode);
floatx80 floatx80_div(floatx80 a, floatx80 b, int8 roundingMode);
floatx80 floatx80_rem(floatx80 a, floatx80 b, int8 roundingMode = float_round_nearest_even);
floatx80 floatx80_sqrt(floatx80 a, int8 roundingMode);
floatx80 floatx80_add_pc(floatx80 a, floatx80 b, int8 roundingMode, int8 precision);
floatx80 floatx80_sub_pc(floatx80 a, floatx80 b, int8 roundingMode, int8 precision);
floatx80 floatx80_mul_pc(floatx80 a, floatx80 b, int8 roundingMode, int8 precision);
floatx80 floatx80_div_pc(floatx80 a, floatx80 b, int8 roundingMode, int8 precision);
floatx80 floatx80_sqrt_pc(floatx80 a, int8 roundingMode, int8 precision);

// The x87's denormal-operand exception for an operation on a and b (a twice for one operand):
// raised when either is a denormal or pseudo-denormal. For the callers that judge the NaN,
// invalid and zero-divide cases themselves, where the x87 raises no denormal.
void floatx80_raise_denormal_operand(floatx80 a, floatx80 b);

// Comparisons: eq and the _quiet forms signal invalid only for signalling NaNs; le, lt and
// eq_signaling for every NaN. Unordered operands compare false.
flag floatx80_eq(floatx80 a, floatx80 b);
flag floatx80_le(floatx80 a, floatx80 b);
flag floatx80_lt(floatx80 a, floatx80 b);
flag floatx80_eq_signaling(floatx80 a, floatx80 b);
flag floatx80_le_quiet(floatx80 a, floatx80 b);
flag floatx80_lt_quiet(floatx80 a, floatx80 b);
flag floatx80_is_nan(floatx80 a);
flag floatx80_is_signaling_nan(floatx80 a);

// 128-bit: the operations that exact 80-bit kernels need. NaN rules as for 80 bits; the integer
// conversion gives the indefinite 0x80000000 for NaNs and out-of-range values.
// The multi-word helpers and the rounding steps are in "softfloat/SoftFloatInternals.h".
int32 float128_to_int32_round_to_zero(float128 a);
floatx80 float128_to_floatx80(float128 a, int8 roundingMode);
float128 float128_round_to_int(float128 a, int8 roundingMode);
float128 float128_add(float128 a, float128 b, int8 roundingMode);
float128 float128_sub(float128 a, float128 b, int8 roundingMode);
float128 float128_mul(float128 a, float128 b, int8 roundingMode);
float128 float128_div(float128 a, float128 b, int8 roundingMode);
float128 float128_rem(float128 a, float128 b, int8 roundingMode = float_round_nearest_even);
flag float128_is_nan(float128 a);
flag float128_is_signaling_nan(float128 a);
