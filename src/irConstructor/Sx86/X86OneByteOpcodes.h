// Decode rows of the one-byte opcodes (records 0-255).
#ifndef HELIART_IRCONSTRUCTOR_SX86_X86ONEBYTEOPCODES_H
#define HELIART_IRCONSTRUCTOR_SX86_X86ONEBYTEOPCODES_H

#include "irConstructor/Sx86/X86DecodeTableBuilder.h"

// The six ALU forms Eb,Gb / Ev,Gv / Gb,Eb / Gv,Ev / AL,Ib / eAX,Iv from opcode base.
constexpr void putAluForms(X86DecodeTableBuilder& t, int base, uint8_t id, uint8_t sub, uint8_t flags)
{
    // The order is the opcode order, since the loop adds the index to base: with base 0x28, index
    // 3 fills 0x2B, SUB Gv,Ev.
    constexpr uint8_t actions[6] = {X86A_EB_GB, X86A_EV_GV, X86A_GB_EB, X86A_GV_EV,
                                    X86A_BYTE_REGISTER_IB, X86A_REGISTER_IV};
    // Form 4 passes 8, the register code of AL; form 5 passes 0, EAX. Only six of each eight
    // opcodes are filled, which leaves base + 6 and base + 7 for the segment pushes and pops, the
    // prefixes and the decimal adjusts below.
    for (int i = 0; i < 6; ++i)
        t.put(base + i, x86Row(actions[i], id, i == 4 ? 8 : 0, sub, flags));
}

constexpr void fillOneByteOpcodes(X86DecodeTableBuilder& t)
{
    // The fourth argument tells apart operations that share an id: under X86I_ALU, 0 is ADD, 1
    // SUB, 2 AND, 3 OR and 4 XOR, with 5 and 6 used for INC and DEC further down. ADC and SBB have
    // their own id and count from 0 again.
    putAluForms(t, 0x00, X86I_ALU, 0, 1);        // ADD
    putAluForms(t, 0x08, X86I_ALU, 3, 3);        // OR
    putAluForms(t, 0x10, X86I_ADC_SBB, 0, 5);    // ADC
    putAluForms(t, 0x18, X86I_ADC_SBB, 1, 6);    // SBB
    putAluForms(t, 0x20, X86I_ALU, 2, 2);        // AND
    putAluForms(t, 0x28, X86I_ALU, 1, 0);        // SUB
    putAluForms(t, 0x30, X86I_ALU, 4, 4);        // XOR
    // CMP passes the same flags value as SUB, and TEST below the same as AND, because each sets
    // the flags of that operation without keeping its result.
    putAluForms(t, 0x38, X86I_FLAG_ONLY, 2, 0);  // CMP

    // PUSH/POP of segment registers.
    t.put(0x06, x86Row(X86A_REGISTER_CODE, X86I_PUSH, 33));
    // Segment register codes run from 33 for ES through CS, SS and DS to 36. CS has a push but no
    // pop, since 0x0F is the two-byte escape.
    t.put(0x0E, x86Row(X86A_REGISTER_CODE, X86I_PUSH, 34));
    t.put(0x16, x86Row(X86A_REGISTER_CODE, X86I_PUSH, 35));
    t.put(0x1E, x86Row(X86A_REGISTER_CODE, X86I_PUSH, 36));
    t.put(0x07, x86Row(X86A_REGISTER_CODE, X86I_POP_SEGMENT, 33));
    t.put(0x17, x86Row(X86A_REGISTER_CODE, X86I_POP_SEGMENT, 35));
    t.put(0x1F, x86Row(X86A_REGISTER_CODE, X86I_POP_SEGMENT, 36));
    t.put(0x0F, x86Row(X86A_TWO_BYTE_ESCAPE, X86I_FLAG_ONLY));

    // Segment-override prefixes ES, CS, SS, DS, FS, GS.
    t.put(0x26, x86Row(X86A_SEGMENT, X86I_SEGMENT_PREFIX_FAULT, 33));
    t.put(0x2E, x86Row(X86A_SEGMENT, X86I_SEGMENT_PREFIX_FAULT, 34));
    t.put(0x36, x86Row(X86A_SEGMENT, X86I_SEGMENT_PREFIX_FAULT, 35));
    t.put(0x3E, x86Row(X86A_SEGMENT, X86I_SEGMENT_PREFIX_FAULT, 36));
    t.put(0x64, x86Row(X86A_SEGMENT, X86I_SEGMENT_PREFIX_FAULT, 37));
    t.put(0x65, x86Row(X86A_SEGMENT, X86I_SEGMENT_PREFIX_FAULT, 38));

    // The third argument is a register code in these rows: 8 is AL, 16 in the AAA and AAS rows is
    // AX, and 12 in the SAHF row is AH.
    t.put(0x27, x86Row(X86A_BYTE_REGISTER_CODE, X86I_DAA_DAS, 8, 0, 40));
    t.put(0x2F, x86Row(X86A_BYTE_REGISTER_CODE, X86I_DAA_DAS, 8, 1, 41));
    t.put(0x37, x86Row(X86A_WORD_REGISTER_CODE, X86I_AAA_AAS, 16, 0, 36));
    t.put(0x3F, x86Row(X86A_WORD_REGISTER_CODE, X86I_AAA_AAS, 16, 1, 37));

    // INC and DEC have flags values of their own, 7 and 8, because they leave the carry flag as it
    // was, unlike ADD and SUB. The first boolean is set for runs whose low three opcode bits name
    // a register, so 0x43 is INC EBX.
    t.putRun(0x40, 8, x86Row(X86A_INC_DEC_REGISTER, X86I_ALU, 0, 5, 7), true, false);
    t.putRun(0x48, 8, x86Row(X86A_INC_DEC_REGISTER, X86I_ALU, 0, 6, 8), true, false);
    t.putRun(0x50, 8, x86Row(X86A_REGISTER_CODE, X86I_PUSH, 0), true, false);
    t.putRun(0x58, 8, x86Row(X86A_REGISTER_CODE, X86I_POP, 0), true, false);

    t.put(0x60, x86Row(X86A_NONE, X86I_PUSHA));
    t.put(0x61, x86Row(X86A_NONE, X86I_POPA));
    t.put(0x62, x86Row(X86A_BOUND, X86I_BOUND, 0, 0, kX86NoFlags));
    t.put(0x63, x86Row(X86A_EW_GW, X86I_ARPL, 0, 0, 47));
    t.put(0x66, x86Row(X86A_OPERAND_SIZE, X86I_FLAG_ONLY));
    t.put(0x67, x86Row(X86A_ADDRESS_SIZE, X86I_FLAG_ONLY));
    t.put(0x68, x86Row(X86A_IV, X86I_PUSH));
    // The byte is sign-extended to the operand size, so 6A FF pushes 0xFFFFFFFF with 32-bit
    // operands.
    t.put(0x6A, x86Row(X86A_IB_SIGNED, X86I_PUSH));
    t.put(0x69, x86Row(X86A_IMUL_THREE, X86I_IMUL_THREE, 2, 0, 19));
    // Sub-operation 1 makes decodeMultiplyThree ask for a sign-extended immediate: a byte of 0xFE
    // multiplies by -2.
    t.put(0x6B, x86Row(X86A_IMUL_THREE, X86I_IMUL_THREE, 1, 1, 19));
    t.putRun(0x6C, 4, x86Row(X86A_NONE, X86I_PRIVILEGED, 18), false, false); // INS, OUTS

    // Here the low four opcode bits name a condition, not a register, so the second boolean is set
    // instead of the first: 0x74 is condition 4, jump if zero.
    t.putRun(0x70, 16, x86Row(X86A_REL8, X86I_JCC, 0, 0), false, true);

    // For group rows the third argument is the group number. The operation is known only once the
    // reg field of the ModRM byte is read, so the id in the row does not name it.
    t.put(0x80, x86Row(X86A_GROUP_EB_IB, X86I_FLAG_ONLY, 1));
    t.put(0x81, x86Row(X86A_GROUP_EV_IV, X86I_FLAG_ONLY, 1));
    t.put(0x82, x86Row(X86A_GROUP_EB_IB, X86I_FLAG_ONLY, 1));
    t.put(0x83, x86Row(X86A_GROUP_EV_IB, X86I_FLAG_ONLY, 1));
    t.put(0x84, x86Row(X86A_EB_GB, X86I_FLAG_ONLY, 0, 1, 2)); // TEST
    t.put(0x85, x86Row(X86A_EV_GV, X86I_FLAG_ONLY, 0, 1, 2));
    t.put(0x86, x86Row(X86A_EB_GB, X86I_XCHG));
    t.put(0x87, x86Row(X86A_EV_GV, X86I_XCHG));
    t.put(0x88, x86Row(X86A_EB_GB, X86I_MOV));
    t.put(0x89, x86Row(X86A_EV_GV, X86I_MOV));
    t.put(0x8A, x86Row(X86A_GB_EB, X86I_MOV));
    t.put(0x8B, x86Row(X86A_GV_EV, X86I_MOV));
    t.put(0x8C, x86Row(X86A_EW_SW, X86I_MOV));
    t.put(0x8D, x86Row(X86A_LEA, X86I_LEA));
    // Storing a selector is a plain move, but loading one has its own id, since on x86 it also
    // loads the segment's descriptor.
    t.put(0x8E, x86Row(X86A_SW_EW, X86I_MOV_TO_SEGMENT));
    t.put(0x8F, x86Row(X86A_EV, X86I_POP));

    t.put(0x90, x86Row(X86A_NONE, X86I_FLAG_ONLY, 0, 3));
    // By the pattern 0x90 would exchange EAX with itself, but it is NOP and has its own row. The
    // run therefore starts at register 1 and covers seven opcodes.
    t.putRun(0x91, 7, x86Row(X86A_XCHG_EAX, X86I_XCHG, 1), true, false);
    t.put(0x98, x86Row(X86A_NONE, X86I_CWDE));
    t.put(0x99, x86Row(X86A_NONE, X86I_CDQ));
    t.put(0x9A, x86Row(X86A_FAR_POINTER, X86I_FAR_CALL));
    t.put(0x9B, x86Row(X86A_NONE, X86I_FLAG_ONLY, 0, 0)); // FWAIT
    t.put(0x9C, x86Row(X86A_FLAGS_STACK, X86I_PUSHF));
    t.put(0x9D, x86Row(X86A_FLAGS_STACK, X86I_POPF));
    t.put(0x9E, x86Row(X86A_BYTE_REGISTER_CODE, X86I_FLAG_ONLY, 12, 4, 35)); // SAHF
    t.put(0x9F, x86Row(X86A_NONE, X86I_LAHF));

    // These four moves carry the offset in the instruction and have no ModRM byte, so
    // buildOperandExpressions takes their address straight from the operand value.
    t.put(0xA0, x86Row(X86A_AL_OB, X86I_MOV, 8));
    t.put(0xA1, x86Row(X86A_EAX_OV, X86I_MOV, 0));
    t.put(0xA2, x86Row(X86A_OB_AL, X86I_MOV, 8));
    t.put(0xA3, x86Row(X86A_OV_EAX, X86I_MOV, 0));
    // String instructions share one id, and the sub-operation holds the id of the work done per
    // element. CMPS and SCAS also pass flags value 0, as CMP does, because they compare by
    // subtracting.
    t.put(0xA4, x86Row(X86A_MOVS_BYTE, X86I_STRING, 0, X86I_MOVS_ELEMENT));
    t.put(0xA5, x86Row(X86A_MOVS, X86I_STRING, 0, X86I_MOVS_ELEMENT));
    t.put(0xA6, x86Row(X86A_CMPS_BYTE, X86I_STRING, 0, X86I_CMPS_ELEMENT, 0));
    t.put(0xA7, x86Row(X86A_CMPS, X86I_STRING, 0, X86I_CMPS_ELEMENT, 0));
    t.put(0xA8, x86Row(X86A_BYTE_REGISTER_IB, X86I_FLAG_ONLY, 8, 1, 2)); // TEST AL,Ib
    t.put(0xA9, x86Row(X86A_REGISTER_IV, X86I_FLAG_ONLY, 0, 1, 2));
    t.put(0xAA, x86Row(X86A_STOS_BYTE, X86I_STRING, 8, X86I_STOS_ELEMENT));
    t.put(0xAB, x86Row(X86A_STOS, X86I_STRING, 0, X86I_STOS_ELEMENT));
    t.put(0xAC, x86Row(X86A_LODS_BYTE, X86I_STRING, 8, X86I_LODS_ELEMENT));
    t.put(0xAD, x86Row(X86A_LODS, X86I_STRING, 0, X86I_LODS_ELEMENT));
    t.put(0xAE, x86Row(X86A_SCAS_BYTE, X86I_STRING, 8, X86I_SCAS_ELEMENT, 0));
    t.put(0xAF, x86Row(X86A_SCAS, X86I_STRING, 0, X86I_SCAS_ELEMENT, 0));
    // Byte register codes start at 8, so 0xB4 reaches 12, which is AH.
    t.putRun(0xB0, 8, x86Row(X86A_BYTE_REGISTER_IB, X86I_MOV, 8), true, false);
    t.putRun(0xB8, 8, x86Row(X86A_REGISTER_IV, X86I_MOV, 0), true, false);

    t.put(0xC0, x86Row(X86A_GROUP_EB_IB, X86I_FLAG_ONLY, 2));
    t.put(0xC1, x86Row(X86A_GROUP_EV_IB, X86I_FLAG_ONLY, 2));
    t.put(0xC2, x86Row(X86A_IW, X86I_RET_IW));
    t.put(0xC3, x86Row(X86A_NONE, X86I_RET));
    // The sub-operation is the segment register to load: 33 for ES, 36 for DS.
    t.put(0xC4, x86Row(X86A_FAR_LOAD, X86I_LOAD_FAR_POINTER, 0, 33));
    t.put(0xC5, x86Row(X86A_FAR_LOAD, X86I_LOAD_FAR_POINTER, 0, 36));
    t.put(0xC6, x86Row(X86A_GROUP_EB_IB, X86I_FLAG_ONLY, 11));
    t.put(0xC7, x86Row(X86A_GROUP_EV_IV, X86I_FLAG_ONLY, 11));
    t.put(0xC8, x86Row(X86A_ENTER, X86I_ENTER));
    t.put(0xC9, x86Row(X86A_NONE, X86I_LEAVE));
    t.put(0xCA, x86Row(X86A_IW, X86I_FAR_RET, 0, 1));
    t.put(0xCB, x86Row(X86A_NONE, X86I_FAR_RET, 0, 0));
    // Shares its id with 0xF1; the sub-operation matches the interrupt number, 3 here and 1 there.
    t.put(0xCC, x86Row(X86A_NONE, X86I_INT3, 0, 3));
    t.put(0xCD, x86Row(X86A_IB, X86I_INT_N));
    t.put(0xCE, x86Row(X86A_NONE, X86I_INTO));
    t.put(0xCF, x86Row(X86A_NONE, X86I_IRET));

    // Shifts by one use group number 18, while shifts by an immediate or by CL use 2. A count of
    // one is known to be nonzero at decode time, whereas a zero count in CL leaves the flags
    // unchanged.
    t.put(0xD0, x86Row(X86A_GROUP_EB_1, X86I_EMPTY, 18));
    t.put(0xD1, x86Row(X86A_GROUP_EV_1, X86I_EMPTY, 18));
    t.put(0xD2, x86Row(X86A_GROUP_EB_CL, X86I_EMPTY, 2));
    t.put(0xD3, x86Row(X86A_GROUP_EV_CL, X86I_EMPTY, 2));
    t.put(0xD4, x86Row(X86A_AAM_AAD, X86I_AAM, 0, 0, 39));
    t.put(0xD5, x86Row(X86A_AAM_AAD, X86I_AAD, 0, 0, 38));
    t.put(0xD6, x86Row(X86A_NONE, X86I_SALC));
    t.put(0xD7, x86Row(X86A_NONE, X86I_XLAT));
    t.putRun(0xD8, 8, x86Row(X86A_X87_ESCAPE, X86I_FLAG_ONLY), false, false);

    t.put(0xE0, x86Row(X86A_REL8, X86I_LOOP, 0, 3)); // LOOPNE
    t.put(0xE1, x86Row(X86A_REL8, X86I_LOOP, 0, 2)); // LOOPE
    t.put(0xE2, x86Row(X86A_REL8, X86I_LOOP, 0, 1)); // LOOP
    t.put(0xE3, x86Row(X86A_REL8, X86I_JECXZ));
    // Port access shares the privileged id with HLT, CLI and STI; sub-operation 8 marks IN and 9
    // marks OUT.
    t.put(0xE4, x86Row(X86A_BYTE_REGISTER_IB, X86I_PRIVILEGED, 8, 8));
    t.put(0xE5, x86Row(X86A_REGISTER_IB, X86I_PRIVILEGED, 0, 8));
    t.put(0xE6, x86Row(X86A_OUT_AL_IB, X86I_PRIVILEGED, 8, 9));
    t.put(0xE7, x86Row(X86A_OUT_EAX_IB, X86I_PRIVILEGED, 0, 9));
    t.put(0xE8, x86Row(X86A_REL_V, X86I_CALL, 0, 1));
    t.put(0xE9, x86Row(X86A_REL_V, X86I_JMP, 0, 1));
    t.put(0xEA, x86Row(X86A_FAR_POINTER, X86I_FAR_JMP));
    t.put(0xEB, x86Row(X86A_REL8, X86I_JMP, 0, 1));
    t.put(0xEC, x86Row(X86A_NONE, X86I_PRIVILEGED, 0, 8));
    t.put(0xED, x86Row(X86A_NONE, X86I_PRIVILEGED, 0, 8));
    t.put(0xEE, x86Row(X86A_NONE, X86I_PRIVILEGED, 0, 9));
    t.put(0xEF, x86Row(X86A_NONE, X86I_PRIVILEGED, 0, 9));

    t.put(0xF0, x86Row(X86A_LOCK, X86I_FLAG_ONLY));
    t.put(0xF1, x86Row(X86A_NONE, X86I_INT3, 0, 1));
    t.put(0xF2, x86Row(X86A_REPEAT, X86I_FLAG_ONLY, 3));
    t.put(0xF3, x86Row(X86A_REPEAT, X86I_FLAG_ONLY, 1));
    t.put(0xF4, x86Row(X86A_NONE, X86I_PRIVILEGED));
    t.put(0xFA, x86Row(X86A_NONE, X86I_PRIVILEGED));
    t.put(0xFB, x86Row(X86A_NONE, X86I_PRIVILEGED));
    t.put(0xF5, x86Row(X86A_NONE, X86I_FLAG_ONLY, 0, 6, 43)); // CMC
    t.put(0xF6, x86Row(X86A_GROUP_EB, X86I_FLAG_ONLY, 3));
    t.put(0xF7, x86Row(X86A_GROUP_EV, X86I_FLAG_ONLY, 3));
    t.put(0xF8, x86Row(X86A_NONE, X86I_FLAG_ONLY, 0, 5, 42)); // CLC
    t.put(0xF9, x86Row(X86A_NONE, X86I_FLAG_ONLY, 0, 7, 44)); // STC
    // The sub-operation is the new value of the direction flag.
    t.put(0xFC, x86Row(X86A_NONE, X86I_CLD_STD, 0, 0));
    t.put(0xFD, x86Row(X86A_NONE, X86I_CLD_STD, 0, 1));
    t.put(0xFE, x86Row(X86A_GROUP, X86I_FLAG_ONLY, 4));
    // Members of this group differ in their operand, from an INC of a register or memory to a far
    // call through a pointer in memory, so the action names no operand form.
    t.put(0xFF, x86Row(X86A_GROUP, X86I_FLAG_ONLY, 5));
}

#endif
