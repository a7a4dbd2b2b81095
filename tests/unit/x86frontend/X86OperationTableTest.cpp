// Every instruction id the decode tables yield has its operation: the integer ids their own
// handler (0 and 1 the empty one by design), every x87 and MMX id its own handler rather than
// the unimplemented-opcode report laid under them.
#include "X86BlockHarness.h"

#include "irConstructor/Sx86/X86DecodeIds.h"
#include "irConstructor/Sx86/X86DecodeTables.h"
#include "irConstructor/Sx86/X86Operations.h"

#include <set>

namespace {

std::set<unsigned> idsTheTablesYield()
{
    std::set<unsigned> ids;
    for (size_t i = 0; i < oneByteOpcodeTable.size(); ++i) {
        const X86DecodeRecord& record = oneByteOpcodeTable[i];
        bool registerForm = i >= size_t(kX87RegisterBase);
        uint8_t action = registerForm ? record.instructionId : record.action;
        uint8_t id = registerForm ? record.operandCode : record.instructionId;
        if (action == X86A_UNIMPLEMENTED)
            continue;
        ids.insert(id);
    }
    return ids;
}

enum class Role { Empty, Own, Unimplemented };

// The integer ids and what runs for each.
const struct {
    unsigned id;
    Role role;
} kIntegerIds[] = {
    {X86I_EMPTY, Role::Empty}, {X86I_FLAG_ONLY, Role::Empty}, {X86I_NOT_NEG, Role::Own},
    {X86I_ALU, Role::Own}, {X86I_ADC_SBB, Role::Own}, {X86I_CMPXCHG, Role::Own},
    {X86I_CMPXCHG8B, Role::Own}, {X86I_BSWAP, Role::Own}, {X86I_XLAT, Role::Own},
    {X86I_BIT_TEST, Role::Own}, {X86I_BIT_SCAN, Role::Own}, {X86I_CALL, Role::Own},
    {X86I_JCC, Role::Own}, {X86I_JMP, Role::Own}, {X86I_LOOP, Role::Own}, {X86I_RET, Role::Own},
    {X86I_RET_IW, Role::Own}, {X86I_SHL, Role::Own}, {X86I_SAR, Role::Own}, {X86I_SHR, Role::Own},
    {X86I_SHLD, Role::Own}, {X86I_SHRD, Role::Own}, {X86I_ROL, Role::Own}, {X86I_ROR, Role::Own},
    {X86I_RCL, Role::Own}, {X86I_RCR, Role::Own}, {X86I_LEA, Role::Own}, {X86I_CMOVCC, Role::Own},
    {X86I_SETCC, Role::Own}, {X86I_XADD, Role::Own}, {X86I_XCHG, Role::Own}, {X86I_PUSH, Role::Own},
    {X86I_PUSHA, Role::Own}, {X86I_PUSHF, Role::Own}, {X86I_POP, Role::Own}, {X86I_POPA, Role::Own},
    {X86I_POPF, Role::Own}, {X86I_ENTER, Role::Own}, {X86I_LEAVE, Role::Own}, {X86I_MOV, Role::Own},
    {X86I_INT_N, Role::Own}, {X86I_CDQ, Role::Own}, {X86I_CWDE, Role::Own}, {X86I_PRIVILEGED, Role::Own},
    {X86I_MUL_ONE, Role::Own}, {X86I_IMUL_TWO, Role::Own}, {X86I_IMUL_THREE, Role::Own},
    {X86I_DIV, Role::Own}, {X86I_STRING, Role::Own}, {X86I_JECXZ, Role::Own}, {X86I_CLD_STD, Role::Own},
    {X86I_RDTSC, Role::Own}, {X86I_CPUID, Role::Own}, {X86I_AAA_AAS, Role::Own}, {X86I_AAD, Role::Own},
    {X86I_AAM, Role::Own}, {X86I_DAA_DAS, Role::Own}, {X86I_MOV_TO_SEGMENT, Role::Own},
    {X86I_SIDT, Role::Own}, {X86I_LAHF, Role::Own}, {X86I_SEGMENT_PREFIX_FAULT, Role::Own},
    {X86I_LSL, Role::Own}, {X86I_FAR_JMP, Role::Own}, {X86I_FAR_CALL, Role::Own},
    {X86I_FAR_RET, Role::Own}, {X86I_LOAD_FAR_POINTER, Role::Own}, {X86I_POP_SEGMENT, Role::Own},
    {X86I_ARPL, Role::Own}, {X86I_IRET, Role::Own}, {X86I_SALC, Role::Own}, {X86I_INTO, Role::Own},
    {X86I_INT3, Role::Own}, {X86I_ILLEGAL, Role::Own}, {X86I_LAR, Role::Own}, {X86I_VERR, Role::Own},
    {X86I_VERW, Role::Own}, {X86I_BOUND, Role::Own}, {X86I_SGDT, Role::Own},
    {X86I_STORE_SYSTEM_WORD, Role::Own},
};

// The report that the floating ids get before their handlers are added.
X86Operation unimplementedFloatingReport()
{
    X86OperationTable bare;
    addUnimplementedFloatingOperations(bare);
    return bare.slots[X86I_F2XM1];
}

TEST(X86OperationTable, EveryIdTheDecoderYieldsHasItsOperation)
{
    X86OperationTable table;
    X86Operation empty = table.slots[X86I_EMPTY];
    X86Operation unimplemented = unimplementedFloatingReport();
    std::set<unsigned> listed;
    for (const auto& entry : kIntegerIds) {
        listed.insert(entry.id);
        X86Operation slot = table.slots[entry.id];
        if (entry.role == Role::Empty) {
            EXPECT_EQ(slot, empty) << "id " << entry.id;
        } else {
            EXPECT_NE(slot, empty) << "id " << entry.id << " has no handler";
            EXPECT_NE(slot, unimplemented) << "id " << entry.id;
        }
    }
    for (unsigned id : idsTheTablesYield()) {
        if (isX87OrMmxInstructionId(id)) {
            EXPECT_NE(table.slots[id], empty) << "id " << id;
            continue;
        }
        EXPECT_EQ(listed.count(id), 1u) << "id " << id << " is yielded by the decoder but not listed";
    }
}

// No x87 or MMX id is left to the unimplemented-opcode report once the table is built: that
// report only guards an id added to the decode tables without its handler.
TEST(X86OperationTable, EveryFloatingIdHasItsOwnHandler)
{
    X86OperationTable table;
    X86Operation unimplemented = unimplementedFloatingReport();
    unsigned floatingIds = 0;
    for (unsigned id = 0; id < 256; ++id) {
        if (!isX87OrMmxInstructionId(id))
            continue;
        ++floatingIds;
        EXPECT_NE(table.slots[id], unimplemented) << "id " << id << " has no handler";
    }
    EXPECT_GT(floatingIds, 30u);
}

// The string handler runs the element operations of ids 107-111: the move for MOVS, STOS and
// LODS, nothing for CMPS and SCAS (their work is the recorded compare).
TEST(X86OperationTable, StringElementSlots)
{
    X86OperationTable table;
    for (unsigned id : {X86I_MOVS_ELEMENT, X86I_STOS_ELEMENT, X86I_LODS_ELEMENT})
        EXPECT_EQ(table.slots[id], table.slots[X86I_MOV]) << id;
    for (unsigned id : {X86I_CMPS_ELEMENT, X86I_SCAS_ELEMENT})
        EXPECT_EQ(table.slots[id], table.slots[X86I_EMPTY]) << id;
}

} // namespace
