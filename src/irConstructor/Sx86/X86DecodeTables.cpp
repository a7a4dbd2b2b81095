// Builds the decode tables at compile time from the per-map rows and checks their shape.
#include "irConstructor/Sx86/X86DecodeTables.h"

#include "irConstructor/Sx86/X86GroupOpcodes.h"
#include "irConstructor/Sx86/X86OneByteOpcodes.h"
#include "irConstructor/Sx86/X86TwoByteOpcodes.h"
#include "irConstructor/Sx86/X87Opcodes.h"

namespace {

// Runs the opcode-map fillers on one builder during constant evaluation, then publishes the
// finished records and pointers into them. The group and x87 tables are views of that single
// array, so no record is stored twice. Two static_asserts stop the build when two rows land on one
// slot or a slot has no row, so a lookup at a valid index finds a deliberately placed record.
constexpr X86DecodeTableBuilder buildDecodeTable()
{
    X86DecodeTableBuilder t;
    fillOneByteOpcodes(t);
    fillTwoByteOpcodes(t);
    fillGroupOpcodes(t);
    fillX87MemoryForms(t);
    fillX87RegisterForms(t);
    return t;
}

constexpr X86DecodeTableBuilder kBuilt = buildDecodeTable();
static_assert(!kBuilt.duplicate, "two decode rows for one slot");
static_assert(kBuilt.complete(), "a decode slot has no row");

} // namespace

// The extern declaration in the header gives this const array external linkage; without it the
// name would be local to this unit.
const std::array<X86DecodeRecord, kX86DecodeRecordCount> oneByteOpcodeTable = kBuilt.records;

// Entries follow the group number although the storage order differs: group 3 starts at 512 + 8 *
// 3 = 536, and group 18 at 512 + 8 * 2 = 528.
const X86DecodeRecord* const x86GroupTable[kX86GroupCount] = {
    &oneByteOpcodeTable[x86GroupFirstRecord(1)],  &oneByteOpcodeTable[x86GroupFirstRecord(2)],
    &oneByteOpcodeTable[x86GroupFirstRecord(3)],  &oneByteOpcodeTable[x86GroupFirstRecord(4)],
    &oneByteOpcodeTable[x86GroupFirstRecord(5)],  &oneByteOpcodeTable[x86GroupFirstRecord(6)],
    &oneByteOpcodeTable[x86GroupFirstRecord(7)],  &oneByteOpcodeTable[x86GroupFirstRecord(8)],
    &oneByteOpcodeTable[x86GroupFirstRecord(9)],  &oneByteOpcodeTable[x86GroupFirstRecord(10)],
    &oneByteOpcodeTable[x86GroupFirstRecord(11)], &oneByteOpcodeTable[x86GroupFirstRecord(12)],
    &oneByteOpcodeTable[x86GroupFirstRecord(13)], &oneByteOpcodeTable[x86GroupFirstRecord(14)],
    &oneByteOpcodeTable[x86GroupFirstRecord(15)], &oneByteOpcodeTable[x86GroupFirstRecord(16)],
    &oneByteOpcodeTable[x86GroupFirstRecord(17)], &oneByteOpcodeTable[x86GroupFirstRecord(18)],
};

// Eight records per escape byte, one for each ModRM reg value: DB /5 is record 656 + 24 + 5 = 685.
const X86DecodeRecord* const x87MemoryTable[8] = {
    &oneByteOpcodeTable[kX87MemoryBase + 0],  &oneByteOpcodeTable[kX87MemoryBase + 8],
    &oneByteOpcodeTable[kX87MemoryBase + 16], &oneByteOpcodeTable[kX87MemoryBase + 24],
    &oneByteOpcodeTable[kX87MemoryBase + 32], &oneByteOpcodeTable[kX87MemoryBase + 40],
    &oneByteOpcodeTable[kX87MemoryBase + 48], &oneByteOpcodeTable[kX87MemoryBase + 56],
};

// The lists differ in length, so each start is a running sum: the list of DA begins at 720 + 8 +
// 30 = 758.
const X86DecodeRecord* const x87RegisterTable[8] = {
    &oneByteOpcodeTable[x87RegisterListStart(0)], &oneByteOpcodeTable[x87RegisterListStart(1)],
    &oneByteOpcodeTable[x87RegisterListStart(2)], &oneByteOpcodeTable[x87RegisterListStart(3)],
    &oneByteOpcodeTable[x87RegisterListStart(4)], &oneByteOpcodeTable[x87RegisterListStart(5)],
    &oneByteOpcodeTable[x87RegisterListStart(6)], &oneByteOpcodeTable[x87RegisterListStart(7)],
};

// The lists have no end marker, so a search has to stop at these counts.
const uint8_t x87RegisterCountTable[8] = {
    kX87RegisterFormCounts[0], kX87RegisterFormCounts[1], kX87RegisterFormCounts[2],
    kX87RegisterFormCounts[3], kX87RegisterFormCounts[4], kX87RegisterFormCounts[5],
    kX87RegisterFormCounts[6], kX87RegisterFormCounts[7],
};
