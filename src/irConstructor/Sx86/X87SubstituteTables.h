// The two tables of x87 substitutes by function number (the sub-operation byte's bits 0-6),
// each row a double and an 80-bit routine with the row's restart attribute, and the planting
// of a row as the block's closing call.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X87SUBSTITUTETABLES_H
#define HELIART_IRCONSTRUCTOR_SX86_X87SUBSTITUTETABLES_H

#include <stdint.h>

class ThreadContext;
class BasicBlock;
class X86IRConstructor;
class X86LazyState;
struct X86Instruction;

typedef void (*X87Substitute)(ThreadContext*, BasicBlock*);

struct X87SubstituteEntry {
    X87Substitute doubleRoutine;   // while the registers hold doubles; may be null
    X87Substitute extendedRoutine; // while they hold 80-bit values; may be null
    uint8_t restart;               // 1: the routine touches subject memory
};

constexpr unsigned kX87SubstituteRows = 76;
// The row of the constant loads whose value depends on the rounding control (temp2: the
// constant's row).
constexpr unsigned kX87ConstantRow = 70;
struct X87SubstituteTable {
    X87SubstituteEntry rows[kX87SubstituteRows];
    constexpr const X87SubstituteEntry& operator[](unsigned n) const { return rows[n]; }
};
// The second table serves memory operands of size codes 23 and 16.
extern const X87SubstituteTable x87SubstituteFunctions;
extern const X87SubstituteTable x87SubstituteFunctionsSingle;

// Stores the row's operands (temp1 TOP, temp2 an address or an index, fptag, fpSF) and moves
// the translation-time stack as the instruction does; bit 7 of b pops after.
void setUpForX87Substitute(X86IRConstructor& c, X86LazyState& state, X86Instruction& in, uint8_t b);

// Prepares and plants the routine of function b (bit 7: pop) for the block's precision.
void plantX87Substitute(X86IRConstructor& c, X86Instruction& in, uint8_t b);

// Plants row n of the single or the main table for the block's precision, its operands
// already in place (FRSTOR passes its image address itself).
void plantX87Row(X86IRConstructor& c, X86Instruction& in, unsigned n, bool single);

// In a double block of the hybrid setting: ends the block before the instruction with the
// widening of the registers; the instruction starts the next, 80-bit, block. False when the
// block stays as it is.
bool switchToExtendedPrecision(X86IRConstructor& c, X86Instruction& in);

#endif
