// Decode rows of the 18 ModRM.reg groups (records 512-655), stored 1, 2, 18, 3, 4, ... 17.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X86GROUPOPCODES_H
#define HELIART_IRCONSTRUCTOR_SX86_X86GROUPOPCODES_H

#include "irConstructor/Sx86/X86DecodeTableBuilder.h"

// Each group owns eight consecutive records, one per ModRM.reg value, so reg must stay within 0-7
// or the row lands in the next group. The storage order is not numeric: group 18 starts at 528 and
// group 3 at 536, which is why the first record is looked up rather than computed from the group
// number.
constexpr void putGroupMember(X86DecodeTableBuilder& t, int group, int reg, X86DecodeRecord row)
{
    t.put(x86GroupFirstRecord(group) + reg, row);
}

// Group 2 and its shift-by-one twin 18 differ only in the flags kind of SHL.
constexpr void putShiftGroup(X86DecodeTableBuilder& t, int group, uint8_t shlFlags)
{
    putGroupMember(t, group, 0, x86Row(X86A_NONE, X86I_ROL, 0, 0, 14));
    putGroupMember(t, group, 1, x86Row(X86A_NONE, X86I_ROR, 0, 0, 16));
    putGroupMember(t, group, 2, x86Row(X86A_NONE, X86I_RCL, 0, 0, 15));
    putGroupMember(t, group, 3, x86Row(X86A_NONE, X86I_RCR, 0, 0, 17));
    putGroupMember(t, group, 4, x86Row(X86A_NONE, X86I_SHL, 0, 0, shlFlags));
    putGroupMember(t, group, 5, x86Row(X86A_NONE, X86I_SHR, 0, 0, 11));
    // Member 6 gets no row here and so falls to the illegal row in both shift groups.
    putGroupMember(t, group, 7, x86Row(X86A_NONE, X86I_SAR, 0, 0, 13));
}

// Rows are placed first and the gaps are filled last, so leaving a member out is how an encoding
// is declared invalid. A new row must go above the fillUnplaced call.
constexpr void fillGroupOpcodes(X86DecodeTableBuilder& t)
{
    // Group 1 (80-83): ADD, OR, ADC, SBB, AND, SUB, XOR, CMP.
    putGroupMember(t, 1, 0, x86Row(X86A_NONE, X86I_ALU, 0, 0, 1));
    // One operation serves these members and the fourth argument picks the arithmetic: 0 add, 1
    // subtract, 2 AND, 3 OR, 4 XOR. It does not follow the reg order. The last argument is the
    // flags kind.
    putGroupMember(t, 1, 1, x86Row(X86A_NONE, X86I_ALU, 0, 3, 3));
    putGroupMember(t, 1, 2, x86Row(X86A_NONE, X86I_ADC_SBB, 0, 0, 5));
    putGroupMember(t, 1, 3, x86Row(X86A_NONE, X86I_ADC_SBB, 0, 1, 6));
    putGroupMember(t, 1, 4, x86Row(X86A_NONE, X86I_ALU, 0, 2, 2));
    putGroupMember(t, 1, 5, x86Row(X86A_NONE, X86I_ALU, 0, 1, 0));
    putGroupMember(t, 1, 6, x86Row(X86A_NONE, X86I_ALU, 0, 4, 4));
    // CMP shares SUB's flags kind 0 but goes to the flag-only operation, so no result is written.
    // TEST in group 3 pairs with AND's kind 2 in the same way.
    putGroupMember(t, 1, 7, x86Row(X86A_NONE, X86I_FLAG_ONLY, 0, 2, 0));

    putShiftGroup(t, 2, 9);
    putShiftGroup(t, 18, 21);

    // Group 3 (F6, F7).
    putGroupMember(t, 3, 0, x86Row(X86A_TEST_IMMEDIATE, X86I_FLAG_ONLY, 0, 1, 2));
    // NOT is given no flags kind, since on x86 it leaves the flags alone, while NEG has its own.
    // Member 1 is left unplaced.
    putGroupMember(t, 3, 2, x86Row(X86A_NONE, X86I_NOT_NEG, 0, 0));
    putGroupMember(t, 3, 3, x86Row(X86A_NONE, X86I_NOT_NEG, 0, 1, 23));
    // In the multiply and divide rows a fourth argument of 1 marks the unsigned form (MUL, DIV)
    // and 0 the signed one (IMUL, IDIV).
    putGroupMember(t, 3, 4, x86Row(X86A_ACCUMULATOR, X86I_MUL_ONE, 0, 1, 18));
    putGroupMember(t, 3, 5, x86Row(X86A_ACCUMULATOR, X86I_MUL_ONE, 0, 0, 19));
    putGroupMember(t, 3, 6, x86Row(X86A_NONE, X86I_DIV, 0, 1, 33));
    putGroupMember(t, 3, 7, x86Row(X86A_NONE, X86I_DIV, 0, 0, 33));

    // Group 4 (FE) and 5 (FF).
    putGroupMember(t, 4, 0, x86Row(X86A_EB_ONE, X86I_ALU, 0, 0, 7));
    // INC and DEC are an add and a subtract of an implied one. They need flags kinds 7 and 8
    // instead of ADD's 1 and SUB's 0 because x86 keeps CF across them.
    putGroupMember(t, 4, 1, x86Row(X86A_EB_ONE, X86I_ALU, 0, 1, 8));
    putGroupMember(t, 5, 0, x86Row(X86A_EV_ONE, X86I_ALU, 0, 0, 7));
    putGroupMember(t, 5, 1, x86Row(X86A_EV_ONE, X86I_ALU, 0, 1, 8));
    putGroupMember(t, 5, 2, x86Row(X86A_EV, X86I_CALL, 0, 2));
    // Far transfers have operations of their own; the near indirect CALL and JMP share theirs with
    // other forms and are told apart by the fourth argument, 2.
    putGroupMember(t, 5, 3, x86Row(X86A_EV, X86I_FAR_CALL));
    putGroupMember(t, 5, 4, x86Row(X86A_EV, X86I_JMP, 0, 2));
    putGroupMember(t, 5, 5, x86Row(X86A_EV, X86I_FAR_JMP));
    putGroupMember(t, 5, 6, x86Row(X86A_EV, X86I_PUSH));

    // Group 6 (0F 00) and 7 (0F 01).
    putGroupMember(t, 6, 0, x86Row(X86A_EV, X86I_STORE_SYSTEM_WORD, 0, kSystemWordLocalTable));
    putGroupMember(t, 6, 1, x86Row(X86A_EV, X86I_STORE_SYSTEM_WORD, 0, kSystemWordTaskRegister));
    // Privileged instructions get a row of their own rather than the illegal one, so they still
    // decode as known encodings with their operands.
    putGroupMember(t, 6, 2, x86Row(X86A_EW, X86I_PRIVILEGED)); // LLDT
    putGroupMember(t, 6, 3, x86Row(X86A_EW, X86I_PRIVILEGED)); // LTR
    putGroupMember(t, 6, 4, x86Row(X86A_EW, X86I_VERR, 0, 0, 32));
    putGroupMember(t, 6, 5, x86Row(X86A_EW, X86I_VERW, 0, 0, 32));
    putGroupMember(t, 7, 0, x86Row(X86A_EV_MEMORY, X86I_SGDT, 0, kTableRegisterGlobal));
    putGroupMember(t, 7, 1, x86Row(X86A_EV_MEMORY, X86I_SIDT, 0, kTableRegisterInterrupt));
    putGroupMember(t, 7, 2, x86Row(X86A_NONE, X86I_PRIVILEGED)); // LGDT
    putGroupMember(t, 7, 3, x86Row(X86A_NONE, X86I_PRIVILEGED)); // LIDT
    putGroupMember(t, 7, 4, x86Row(X86A_EV, X86I_STORE_SYSTEM_WORD, 0, kSystemWordMachineStatus));
    putGroupMember(t, 7, 6, x86Row(X86A_EW, X86I_PRIVILEGED));   // LMSW
    putGroupMember(t, 7, 7, x86Row(X86A_EB, X86I_PRIVILEGED));   // INVLPG

    // Group 8 (0F BA): BT, BTS, BTR, BTC with an immediate.
    putGroupMember(t, 8, 4, x86Row(X86A_NONE, X86I_BIT_TEST, 0, 0, 20));
    // The fourth argument is not in reg order: BT is 0, BTC 1, BTR 2 and BTS 3.
    putGroupMember(t, 8, 5, x86Row(X86A_NONE, X86I_BIT_TEST, 0, 3, 20));
    putGroupMember(t, 8, 6, x86Row(X86A_NONE, X86I_BIT_TEST, 0, 2, 20));
    putGroupMember(t, 8, 7, x86Row(X86A_NONE, X86I_BIT_TEST, 0, 1, 20));

    // Groups 9 and 11 each have a single valid member, CMPXCHG8B at 1 and MOV at 0.
    putGroupMember(t, 9, 1, x86Row(X86A_EV_MEMORY, X86I_CMPXCHG8B, 0, 0, 32));
    putGroupMember(t, 11, 0, x86Row(X86A_NONE, X86I_MOV));

    // MMX shifts by an immediate: groups 12 (words), 13 (doublewords), 14 (quadword).
    putGroupMember(t, 12, 2, x86Row(X86A_NONE, 144, 0, 1));
    // In these groups member 2 is the logical right shift, 4 the arithmetic right shift and 6 the
    // left shift.
    putGroupMember(t, 12, 4, x86Row(X86A_NONE, 141, 0, 1));
    putGroupMember(t, 12, 6, x86Row(X86A_NONE, 139, 0, 1));
    putGroupMember(t, 13, 2, x86Row(X86A_NONE, 142, 0, 1));
    putGroupMember(t, 13, 4, x86Row(X86A_NONE, 140, 0, 1));
    putGroupMember(t, 13, 6, x86Row(X86A_NONE, 137, 0, 1));
    putGroupMember(t, 14, 2, x86Row(X86A_NONE, 143, 0, 1));
    // Group 14 has no member 4, as MMX has no arithmetic right shift of a quadword.
    putGroupMember(t, 14, 6, x86Row(X86A_NONE, 138, 0, 1));

    // Group 16 (0F 18): prefetch hints; group 17 (0F 19-1F): hint NOPs.
    for (int reg = 0; reg < 4; ++reg)
        putGroupMember(t, 16, reg, x86Row(X86A_EB, X86I_FLAG_ONLY));
    // All eight members of group 17 are valid, whereas members 4 to 7 of group 16 stay unplaced
    // and become illegal.
    for (int reg = 0; reg < 8; ++reg)
        putGroupMember(t, 17, reg, x86Row(X86A_EV, X86I_FLAG_ONLY, 0, 3));

    // Every other member, and all of groups 10 and 15, is invalid.
    t.fillUnplaced(kX86GroupBase, 8 * kX86GroupCount, kX86IllegalRow);
}

#endif
