// Decode rows of the two-byte opcodes 0F xx (records 256-511); every byte not placed here is
// invalid, SSE and SSE2 included.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X86TWOBYTEOPCODES_H
#define HELIART_IRCONSTRUCTOR_SX86_X86TWOBYTEOPCODES_H

#include "irConstructor/Sx86/X86DecodeTableBuilder.h"

// MMX operations (action 88): second opcode byte and instruction id.
struct X86MmxOperation {
    // The byte after 0F, without the escape: fillTwoByteOpcodes adds kX86TwoByteBase to it to find
    // the record.
    uint8_t opcode;
    uint8_t id;
};
// Sorted by opcode byte; the ids follow another order, so 0F 60 has id 155 and 0F 61 id 157. The
// moves, the immediate shifts and EMMS are placed by hand below. PADDQ (0F D4), which came with
// SSE2, has no entry and ends as an illegal opcode.
constexpr X86MmxOperation kX86MmxOperations[] = {
    {0x60, 155}, {0x61, 157}, {0x62, 156}, {0x63, 116}, {0x64, 130}, {0x65, 132}, {0x66, 131},
    {0x67, 117}, {0x68, 152}, {0x69, 154}, {0x6A, 153}, {0x6B, 115}, {0x74, 127}, {0x75, 129},
    {0x76, 128}, {0xD1, 144}, {0xD2, 142}, {0xD3, 143}, {0xD5, 135}, {0xD8, 149}, {0xD9, 150},
    {0xDB, 125}, {0xDC, 122}, {0xDD, 123}, {0xDF, 126}, {0xE1, 141}, {0xE2, 140}, {0xE5, 134},
    {0xE8, 147}, {0xE9, 148}, {0xEB, 136}, {0xEC, 120}, {0xED, 121}, {0xEF, 158}, {0xF1, 139},
    {0xF2, 137}, {0xF3, 138}, {0xF5, 133}, {0xF8, 145}, {0xF9, 151}, {0xFA, 146}, {0xFC, 118},
    {0xFD, 124}, {0xFE, 119},
};

constexpr void fillTwoByteOpcodes(X86DecodeTableBuilder& t)
{
    // Two-byte records follow the 256 one-byte ones: 0F A2 is record 256 + 162 = 418.
    constexpr int b = kX86TwoByteBase;
    // The reg field of ModRM chooses the instruction within a group, so the opcode byte cannot
    // name it. Groups 6 to 10 and 12 to 16 carry the numbers of Intel's opcode map.
    t.put(b + 0x00, x86Row(X86A_GROUP, X86I_FLAG_ONLY, 6));
    t.put(b + 0x01, x86Row(X86A_GROUP, X86I_FLAG_ONLY, 7));
    t.put(b + 0x02, x86Row(X86A_GV_EW, X86I_LAR, 0, 0, 32));
    t.put(b + 0x03, x86Row(X86A_GV_EV, X86I_LSL, 0, 0, 32));
    // CLTS, INVD, WBINVD, control/debug register moves, WRMSR, RDMSR, RDPMC, SYSENTER, SYSEXIT.
    // The test register moves (0F 24, 0F 26) went with the 486: #UD since.
    constexpr uint8_t privileged[] = {0x06, 0x08, 0x09, 0x20, 0x21, 0x22, 0x23,
                                      0x30, 0x32, 0x33, 0x34, 0x35};
    // SYSENTER is refused here like the rest: it raises #GP at the instruction and enters no
    // system call. RDTSC (0F 31) is left out of the list because user mode may run it.
    for (uint8_t op : privileged)
        t.put(b + op, x86Row(X86A_NONE, X86I_PRIVILEGED));
    t.put(b + 0x18, x86Row(X86A_GROUP, X86I_FLAG_ONLY, 16));
    t.putRun(b + 0x19, 7, x86Row(X86A_GROUP, X86I_FLAG_ONLY, 17), false, false);
    t.put(b + 0x31, x86Row(X86A_NONE, X86I_RDTSC));
    // The low four bits of the byte are the condition, here as in Jcc and SETcc: 0F 44 has
    // condition 4, equal.
    t.putRun(b + 0x40, 16, x86Row(X86A_GV_EV, X86I_CMOVCC), false, true);
    for (const X86MmxOperation& m : kX86MmxOperations)
        t.put(b + m.opcode, x86Row(X86A_MMX, m.id));
    t.put(b + 0x6E, x86Row(X86A_MOVD, X86I_MOVD, 0, 0));
    t.put(b + 0x7E, x86Row(X86A_MOVD, X86I_MOVD, 1, 1));
    t.put(b + 0x6F, x86Row(X86A_MMX, X86I_MOVQ, 0, 0));
    t.put(b + 0x7F, x86Row(X86A_MMX, X86I_MOVQ, 1, 1));
    t.put(b + 0x71, x86Row(X86A_MMX_GROUP, X86I_FLAG_ONLY, 12));
    t.put(b + 0x72, x86Row(X86A_MMX_GROUP, X86I_FLAG_ONLY, 13));
    t.put(b + 0x73, x86Row(X86A_MMX_GROUP, X86I_FLAG_ONLY, 14));
    t.put(b + 0x77, x86Row(X86A_NONE, X86I_EMMS));
    t.putRun(b + 0x80, 16, x86Row(X86A_REL_V, X86I_JCC), false, true);
    t.putRun(b + 0x90, 16, x86Row(X86A_SETCC_EB, X86I_SETCC), false, true);
    // Codes 35, 37 and 38 stand for SS, FS and GS, here and in the far-pointer loads below.
    t.put(b + 0xA0, x86Row(X86A_REGISTER_CODE, X86I_PUSH, 37));
    t.put(b + 0xA8, x86Row(X86A_REGISTER_CODE, X86I_PUSH, 38));
    t.put(b + 0xA1, x86Row(X86A_REGISTER_CODE, X86I_POP_SEGMENT, 37));
    t.put(b + 0xA9, x86Row(X86A_REGISTER_CODE, X86I_POP_SEGMENT, 38));
    t.put(b + 0xA2, x86Row(X86A_NONE, X86I_CPUID));
    // The fourth argument picks what happens to the tested bit: 0 keeps it, 1 complements, 2
    // resets, 3 sets. This is not the order of the opcode bytes.
    t.put(b + 0xA3, x86Row(X86A_BIT_TEST, X86I_BIT_TEST, 0, 0, 20)); // BT
    t.put(b + 0xAB, x86Row(X86A_BIT_TEST, X86I_BIT_TEST, 0, 3, 20)); // BTS
    t.put(b + 0xB3, x86Row(X86A_BIT_TEST, X86I_BIT_TEST, 0, 2, 20)); // BTR
    t.put(b + 0xBB, x86Row(X86A_BIT_TEST, X86I_BIT_TEST, 0, 1, 20)); // BTC
    t.put(b + 0xA4, x86Row(X86A_DOUBLE_SHIFT_IB, X86I_SHLD, 0, 0, 10));
    t.put(b + 0xA5, x86Row(X86A_DOUBLE_SHIFT_CL, X86I_SHLD, 0, 0, 10));
    t.put(b + 0xAC, x86Row(X86A_DOUBLE_SHIFT_IB, X86I_SHRD, 0, 0, 12));
    t.put(b + 0xAD, x86Row(X86A_DOUBLE_SHIFT_CL, X86I_SHRD, 0, 0, 12));
    t.put(b + 0xAE, x86Row(X86A_GROUP, X86I_FLAG_ONLY, 15));
    t.put(b + 0xAF, x86Row(X86A_GV_EV, X86I_IMUL_TWO, 0, 1, 19));
    t.put(b + 0xB0, x86Row(X86A_CMPXCHG_BYTE, X86I_CMPXCHG, 0, 0, 0));
    t.put(b + 0xB1, x86Row(X86A_CMPXCHG, X86I_CMPXCHG, 0, 0, 0));
    t.put(b + 0xB2, x86Row(X86A_FAR_LOAD, X86I_LOAD_FAR_POINTER, 0, 35));
    t.put(b + 0xB4, x86Row(X86A_FAR_LOAD, X86I_LOAD_FAR_POINTER, 0, 37));
    t.put(b + 0xB5, x86Row(X86A_FAR_LOAD, X86I_LOAD_FAR_POINTER, 0, 38));
    // 2 extends with zeros and 1 with the sign: a source byte 0x80 becomes 0x00000080 through 0F
    // B6 and 0xFFFFFF80 through 0F BE.
    t.put(b + 0xB6, x86Row(X86A_GV_EB, X86I_MOV, 0, 2)); // MOVZX
    t.put(b + 0xB7, x86Row(X86A_GV_EW, X86I_MOV, 0, 2));
    t.put(b + 0xBE, x86Row(X86A_GV_EB, X86I_MOV, 0, 1)); // MOVSX
    t.put(b + 0xBF, x86Row(X86A_GV_EW, X86I_MOV, 0, 1));
    t.put(b + 0xB9, x86Row(X86A_GROUP, X86I_FLAG_ONLY, 10));
    t.put(b + 0xBA, x86Row(X86A_GROUP_EV_IB, X86I_FLAG_ONLY, 8));
    // 0 scans from the lowest bit (BSF), 1 from the highest (BSR): for 0x50 they give 4 and 6.
    t.put(b + 0xBC, x86Row(X86A_GV_EV, X86I_BIT_SCAN, 0, 0, 22));
    t.put(b + 0xBD, x86Row(X86A_GV_EV, X86I_BIT_SCAN, 0, 1, 22));
    t.put(b + 0xC0, x86Row(X86A_EB_GB, X86I_XADD, 0, 0, 1));
    t.put(b + 0xC1, x86Row(X86A_EV_GV, X86I_XADD, 0, 0, 1));
    t.put(b + 0xC7, x86Row(X86A_GROUP, X86I_FLAG_ONLY, 9));
    // The low three bits of the byte name the register: 0F CB swaps EBX.
    t.putRun(b + 0xC8, 8, x86Row(X86A_REGISTER_CODE, X86I_BSWAP, 0), true, false);
    // Must stay last, after the rows above have claimed their bytes. UD2 (0F 0B) gets its #UD from
    // here.
    t.fillUnplaced(b, 256, kX86IllegalRow);
}

#endif
