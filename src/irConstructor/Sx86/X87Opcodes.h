// Decode rows of the x87 escapes D8-DF: memory forms (records 656-719) and the register-form
// match lists (records 720-792).
#ifndef HELIART_IRCONSTRUCTOR_SX86_X87OPCODES_H
#define HELIART_IRCONSTRUCTOR_SX86_X87OPCODES_H

#include "irConstructor/Sx86/X86DecodeTableBuilder.h"

// An x87 memory form that has no meaning: it runs the do-nothing operation (the decoder makes it
// illegal after decoding its operand).
constexpr X86DecodeRecord kX87InvalidMemoryRow = {X86A_INVALID, X86I_FLAG_ONLY, 0, 0, kX86NoFlags};

// Each escape owns eight consecutive slots, one per reg value: 0xDD with reg 2 lands at
// kX87MemoryBase + 8 * 5 + 2 = base + 42. The escape must be 0xD8 to 0xDF and reg 0 to 7, or the
// row falls into another form's slot.
constexpr void putX87Memory(X86DecodeTableBuilder& t, int escape, int reg, X86DecodeRecord row)
{
    t.put(kX87MemoryBase + 8 * (escape - 0xD8) + reg, row);
}

// D8/DC/DA/DE: the arithmetic block, with the memory operand's size type and action.
constexpr void putX87ArithmeticMemory(X86DecodeTableBuilder& t, int escape, uint8_t size, uint8_t action)
{
    // The low two bits of an arithmetic sub-operation pick add (0), subtract (1), multiply (2) or
    // divide (3), and 0x40 swaps the operands. So reg 4 is FSUB with 1 and reg 5 is FSUBR with 1 |
    // 0x40 = 0x41.
    putX87Memory(t, escape, 0, x86Row(action, X86I_X87_ARITHMETIC, size, 0));
    putX87Memory(t, escape, 1, x86Row(action, X86I_X87_ARITHMETIC, size, 2));
    putX87Memory(t, escape, 2, x86Row(action, X86I_X87_COMPARE, size, 0, 0x81));
    // FCOMP is FCOM with the pop bit 0x80 added.
    putX87Memory(t, escape, 3, x86Row(action, X86I_X87_COMPARE, size, 0x80, 0x81));
    putX87Memory(t, escape, 4, x86Row(action, X86I_X87_ARITHMETIC, size, 1));
    putX87Memory(t, escape, 5, x86Row(action, X86I_X87_ARITHMETIC, size, 0x41));
    putX87Memory(t, escape, 6, x86Row(action, X86I_X87_ARITHMETIC, size, 3));
    putX87Memory(t, escape, 7, x86Row(action, X86I_X87_ARITHMETIC, size, 0x43));
}

constexpr void fillX87MemoryForms(X86DecodeTableBuilder& t)
{
    constexpr uint8_t F = X86A_X87_MEMORY, I = X86A_X87_INTEGER_MEMORY;
    putX87ArithmeticMemory(t, 0xD8, X86S_SINGLE, F);
    putX87ArithmeticMemory(t, 0xDC, X86S_DOUBLE, F);
    putX87ArithmeticMemory(t, 0xDA, 32, I);
    putX87ArithmeticMemory(t, 0xDE, 16, I);

    putX87Memory(t, 0xD9, 0, x86Row(F, X86I_FLD, X86S_SINGLE));
    putX87Memory(t, 0xD9, 2, x86Row(F, X86I_FST_MEMORY, X86S_SINGLE, 0));
    putX87Memory(t, 0xD9, 3, x86Row(F, X86I_FST_MEMORY, X86S_SINGLE, 0x80));
    putX87Memory(t, 0xD9, 4, x86Row(I, X86I_FLDENV, 16));
    putX87Memory(t, 0xD9, 5, x86Row(I, X86I_FLDCW, 16));
    // The sub-operation is a row number of the substitute tables, since this operation's handler
    // passes it straight on: 0x1E is row 30, and FNSAVE's 0x1D below is row 29.
    putX87Memory(t, 0xD9, 6, x86Row(F, X86I_FNSTENV, 16, 0x1E, 0x80));
    putX87Memory(t, 0xD9, 7, x86Row(I, X86I_FNSTCW, 16));

    putX87Memory(t, 0xDB, 0, x86Row(I, X86I_FLD, 32));
    putX87Memory(t, 0xDB, 2, x86Row(I, X86I_FST_MEMORY, 32, 0));
    putX87Memory(t, 0xDB, 3, x86Row(I, X86I_FST_MEMORY, 32, 0x80));
    putX87Memory(t, 0xDB, 5, x86Row(F, X86I_FLD, X86S_EXTENDED));
    // 0x92 is 0x80 | 18: substitute row 18 stores the 80-bit value and bit 7 pops afterwards. Row
    // 18 is also the number answerOf in X87StackFaults.cpp keys on, so the two must change
    // together.
    putX87Memory(t, 0xDB, 7, x86Row(F, X86I_FST_MEMORY, X86S_EXTENDED, 0x92));

    putX87Memory(t, 0xDD, 0, x86Row(F, X86I_FLD, X86S_DOUBLE));
    putX87Memory(t, 0xDD, 2, x86Row(F, X86I_FST_MEMORY, X86S_DOUBLE, 0));
    putX87Memory(t, 0xDD, 3, x86Row(F, X86I_FST_MEMORY, X86S_DOUBLE, 0x80));
    putX87Memory(t, 0xDD, 4, x86Row(I, X86I_FRSTOR, 16));
    putX87Memory(t, 0xDD, 6, x86Row(F, X86I_FNSAVE, 16, 0x1D, 0x80));
    putX87Memory(t, 0xDD, 7, x86Row(F, X86I_FNSTSW, 16, 0x1F));

    putX87Memory(t, 0xDF, 0, x86Row(I, X86I_FLD, 16));
    // 0x30 is row 48, for which an empty ST(0) is answered with the 16-bit integer indefinite
    // 0x8000; FISTP's 0xB0 is the same row with the pop bit.
    putX87Memory(t, 0xDF, 2, x86Row(I, X86I_FST_MEMORY, 16, 0x30));
    putX87Memory(t, 0xDF, 3, x86Row(I, X86I_FST_MEMORY, 16, 0xB0));
    putX87Memory(t, 0xDF, 4, x86Row(F, X86I_FBLD, 16, 0x1B));
    putX87Memory(t, 0xDF, 5, x86Row(I, X86I_FILD64, 64));
    putX87Memory(t, 0xDF, 6, x86Row(F, X86I_FBSTP, 16, 0x9C));
    // The 64-bit integer forms have operations of their own instead of the FLD and FST_MEMORY rows
    // the 16-bit and 32-bit integers use.
    putX87Memory(t, 0xDF, 7, x86Row(I, X86I_FISTP64, 64));

    // D9 /1, DB /1, /4, /6, DD /1, /5 and DF /1.
    t.fillUnplaced(kX87MemoryBase, 64, kX87InvalidMemoryRow);
}

// Register forms, list by list in match order. Range rows (key bit 1) cover ST(0)..ST(7).
constexpr void fillX87RegisterForms(X86DecodeTableBuilder& t)
{
    // The order of the puts fixes both the record numbers and the match order, so an added or
    // removed row shifts all the later ones. In the key, bits 5-7 are the ModRM reg field, and for
    // a single encoding bits 2-4 are the rm field: D9 E4 (FTST) has reg 4 and rm 4, giving 4 << 5
    // | 4 << 2 = 0x90. Bit 0 is set where ST(i) is the first operand, as in the DC arithmetic.
    int i = kX87RegisterBase;
    // Compares: bit 7 pops, bits 7 and 6 pop twice, 0x17 sets EFLAGS, bit 3 marks the
    // unordered compares (a quiet NaN is no invalid operation for them).
    constexpr uint8_t cmp = X86I_X87_COMPARE, ar = X86I_X87_ARITHMETIC;
    // D8
    t.put(i++, x87Row(0x02, ar, 0));
    t.put(i++, x87Row(0x22, ar, 2));
    t.put(i++, x87Row(0x82, ar, 1));
    t.put(i++, x87Row(0xA2, ar, 0x41));
    t.put(i++, x87Row(0xC2, ar, 3));
    t.put(i++, x87Row(0xE2, ar, 0x43));
    t.put(i++, x87Row(0x42, cmp, 0, 0x81));
    t.put(i++, x87Row(0x62, cmp, 0x80, 0x81));
    // D9
    t.put(i++, x87Row(0x02, X86I_FLD, 0));
    t.put(i++, x87Row(0x22, X86I_FXCH, 0));
    t.put(i++, x87Row(0x40, X86I_FLAG_ONLY, 0)); // FNOP
    // Single-operand functions name ST(0) as both source and destination through their action, so
    // their key needs no register range.
    t.put(i++, x87Row(0x80, X86I_FCHS, 0, kX86NoFlags, X86A_X87_ST0_ST0));
    t.put(i++, x87Row(0x84, X86I_FABS, 0, kX86NoFlags, X86A_X87_ST0_ST0));
    t.put(i++, x87Row(0x90, cmp, 0x45, 0x81, X86A_X87_ST0_ZERO)); // FTST
    t.put(i++, x87Row(0x94, X86I_FXAM, 0x13, 0x80));
    // Indexed by k in opcode order D9 E8 to D9 EE, the table gives each constant's sub-operation:
    // FLDPI is k = 3, key 0xA0 + 12 = 0xAC, sub-operation 4.
    constexpr uint8_t constantSubs[7] = {0, 2, 3, 4, 6, 5, 1}; // FLD1 .. FLDZ
    for (int k = 0; k < 7; ++k)
        t.put(i++, x87Row(uint8_t(0xA0 + 4 * k), X86I_X87_CONSTANT, constantSubs[k]));
    t.put(i++, x87Row(0xC0, X86I_F2XM1, 0));
    // Functions that consume ST(1) carry the pop bit: 0x95 is row 21 with 0x80, so the result goes
    // to ST(1) and the pop makes it the new ST(0). FPATAN and FYL2XP1 do the same.
    t.put(i++, x87Row(0xC4, X86I_FYL2X, 0x95));
    // No pop or push is encoded here: the routine of row 12 pushes at run time, and only for an
    // operand in range. FSINCOS, row 16, works the same way.
    t.put(i++, x87Row(0xC8, X86I_FPTAN, 0x0C));
    t.put(i++, x87Row(0xCC, X86I_FPATAN, 0x89));
    t.put(i++, x87Row(0xD0, X86I_FXTRACT, 0x14));
    t.put(i++, x87Row(0xD4, X86I_FPREM1, 0x0B, 0x80));
    t.put(i++, x87Row(0xD8, X86I_FDECSTP, 0));
    t.put(i++, x87Row(0xDC, X86I_FINCSTP, 0));
    t.put(i++, x87Row(0xE0, X86I_FPREM, 0x0A, 0x80));
    t.put(i++, x87Row(0xE4, X86I_FYL2XP1, 0x96));
    t.put(i++, x87Row(0xE8, X86I_FSQRT, 0x11, kX86NoFlags, X86A_X87_ST0_ST0));
    t.put(i++, x87Row(0xEC, X86I_FSINCOS, 0x10, 0x80));
    t.put(i++, x87Row(0xF0, X86I_FRNDINT, 0x0D, kX86NoFlags, X86A_X87_ST0_ST0));
    t.put(i++, x87Row(0xF4, X86I_FSCALE, 0x0E));
    t.put(i++, x87Row(0xF8, X86I_FSIN, 0x0F, 0x80));
    t.put(i++, x87Row(0xFC, X86I_FCOS, 0x06, 0x80));
    // DA
    t.put(i++, x87Row(0x02, X86I_FCMOVCC, 0x20));
    // decodeConditionalMove uses the low three bits as an index into its condition list: 0x22
    // gives index 2, condition 4 (E). The DA rows hold the even indexes and the DB rows the odd
    // ones, which are the negated conditions.
    t.put(i++, x87Row(0x22, X86I_FCMOVCC, 0x22));
    t.put(i++, x87Row(0x42, X86I_FCMOVCC, 0x24));
    t.put(i++, x87Row(0x62, X86I_FCMOVCC, 0x26));
    // 0xC8 is both pop bits plus the unordered bit 3. The operands are fixed as ST(0) and ST(1),
    // so this is a single encoding and not a range.
    t.put(i++, x87Row(0xA4, cmp, 0xC8, 0x81, X86A_X87_ST0_ST1)); // FUCOMPP
    // DB
    t.put(i++, x87Row(0x02, X86I_FCMOVCC, 0x21));
    t.put(i++, x87Row(0x22, X86I_FCMOVCC, 0x23));
    t.put(i++, x87Row(0x42, X86I_FCMOVCC, 0x25));
    t.put(i++, x87Row(0x62, X86I_FCMOVCC, 0x27));
    t.put(i++, x87Row(0x88, X86I_FNCLEX, 0));
    t.put(i++, x87Row(0x8C, X86I_FNINIT, 0));
    t.put(i++, x87Row(0xA2, cmp, 0x1F, 45)); // FUCOMI
    t.put(i++, x87Row(0xC2, cmp, 0x17, 45)); // FCOMI
    // DC: the reversed forms, ST(i) first.
    t.put(i++, x87Row(0x03, ar, 0));
    t.put(i++, x87Row(0x23, ar, 2));
    // Subtract and divide swap places against D8: reg 4 is 0x41 here but 1 there. With ST(i)
    // first, 0x41 computes ST(0) - ST(i), which is what DC E0+i means.
    t.put(i++, x87Row(0x83, ar, 0x41));
    t.put(i++, x87Row(0xA3, ar, 1));
    t.put(i++, x87Row(0xC3, ar, 0x43));
    t.put(i++, x87Row(0xE3, ar, 3));
    // DD
    t.put(i++, x87Row(0x02, X86I_FFREE, 0));
    t.put(i++, x87Row(0x43, X86I_FST_REGISTER, 0));
    t.put(i++, x87Row(0x63, X86I_FST_REGISTER, 0x80));
    t.put(i++, x87Row(0x82, cmp, 0x08, 0x81)); // FUCOM
    t.put(i++, x87Row(0xA2, cmp, 0x88, 0x81)); // FUCOMP
    // DE
    t.put(i++, x87Row(0x03, ar, 0x80));
    // The DE arithmetic rows repeat the DC ones with the pop bit: 0x82 is 2 | 0x80, and 0xC1
    // further down is 0x41 | 0x80. In arithmetic 0x40 means swapped operands, while in a compare
    // such as FCOMPP's 0xC0 it means the second pop.
    t.put(i++, x87Row(0x23, ar, 0x82));
    t.put(i++, x87Row(0x64, cmp, 0xC0, 0x81, X86A_X87_ST0_ST1)); // FCOMPP
    t.put(i++, x87Row(0x83, ar, 0xC1));
    t.put(i++, x87Row(0xA3, ar, 0x81));
    t.put(i++, x87Row(0xC3, ar, 0xC3));
    t.put(i++, x87Row(0xE3, ar, 0x83));
    // DF
    t.put(i++, x87Row(0x02, X86I_FFREE, 0x80)); // FFREEP
    t.put(i++, x87Row(0x80, X86I_FNSTSW, 3));   // FNSTSW AX
    // 0x9F is FUCOMI's 0x1F with the pop bit, as 0x97 is FCOMI's 0x17.
    t.put(i++, x87Row(0xA2, cmp, 0x9F, 45));    // FUCOMIP
    t.put(i++, x87Row(0xC2, cmp, 0x97, 45));    // FCOMIP
}

#endif
