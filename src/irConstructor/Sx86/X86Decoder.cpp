// The decode chain: record lookups, prefix handling and the operand patterns of the actions.
#include "irConstructor/Sx86/X86Decoder.h"

#include "irConstructor/Sx86/X86DecodeIds.h"
#include "irConstructor/Sx86/X86DecodeTables.h"
#include "subjectMachineStateManager/common/RegisterID.h"
#include "utility/ZeroWords.h"

#include <cstddef>
#include <string.h>

namespace {

// Turns the bytes at a subject address into one X86Instruction by following a chain of decode
// records. decode resets the instruction and the fetch state, looks up the first byte and gives
// its record to applyRecord, whose action fetches operands and, for prefixes, escapes and groups,
// looks up a further record. Each applied record overwrites the id, sub-operation, flags kind and
// operand code, while operands, prefix marks and ModRM fields accumulate. A failed fetch does not
// unwind the chain: the fault is noted, zero bytes follow, and finish makes no verdict on the
// encoding. Otherwise finish gives refused encodings the illegal id.
constexpr uint8_t kX87RegisterSize = X86S_DOUBLE;

// Both ranges are inclusive, so 0xD0 and 0xFF do not match. The argument is the byte after 0F, not
// the first opcode byte.
bool isMmxOpcode(uint8_t second)
{
    return (second >= 0x60 && second <= 0x7F) || (second >= 0xD1 && second <= 0xFE);
}

} // namespace

// Indexed by a record's action number, so the order here must match the action numbering. The
// static_assert in decode checks the number of entries but not their order: two swapped rows would
// still build and decode wrongly.
const X86Decoder::Action X86Decoder::kActions[] = {
    &X86Decoder::actionNone,           // 0
    &X86Decoder::actionNone,           // 1 invalid encoding: the id says illegal
    &X86Decoder::actionUnimplemented,  // 2
    &X86Decoder::actionLock,           // 3
    &X86Decoder::actionRepeat,         // 4
    &X86Decoder::actionSegment,        // 5
    &X86Decoder::actionOperandSize,    // 6
    &X86Decoder::actionAddressSize,    // 7
    &X86Decoder::actionGroup,          // 8
    &X86Decoder::actionTestImmediate,  // 9
    &X86Decoder::actionGroupEbIb,      // 10
    &X86Decoder::actionGroupEbCl,      // 11
    &X86Decoder::actionGroupEvCl,      // 12
    &X86Decoder::actionGroupEvIv,      // 13
    &X86Decoder::actionGroupEvIb,      // 14
    &X86Decoder::actionGroupEb,        // 15
    &X86Decoder::actionGroupEv,        // 16
    &X86Decoder::actionGroupEb1,       // 17
    &X86Decoder::actionGroupEv1,       // 18
    &X86Decoder::actionX87Escape,      // 19
    &X86Decoder::actionTwoByteEscape,  // 20
    &X86Decoder::actionEb,             // 21 SETcc
    &X86Decoder::actionEb,             // 22 INVLPG, prefetch
    &X86Decoder::actionEvMemory,       // 23
    &X86Decoder::actionEbGb,           // 24
    &X86Decoder::actionEvGv,           // 25
    &X86Decoder::actionGbEb,           // 26
    &X86Decoder::actionGvEv,           // 27
    &X86Decoder::actionImulThree,      // 28
    &X86Decoder::actionRegisterCode,   // 29
    &X86Decoder::actionByteRegisterCode, // 30
    &X86Decoder::actionWordRegisterCode, // 31
    &X86Decoder::actionByteRegisterIb, // 32
    &X86Decoder::actionRegisterIb,     // 33
    &X86Decoder::actionRegisterIv,     // 34
    &X86Decoder::actionEwGw,           // 35
    &X86Decoder::actionBound,          // 36
    &X86Decoder::actionEbOne,          // 37
    &X86Decoder::actionEvOne,          // 38
    &X86Decoder::actionIb,             // 39
    &X86Decoder::actionIv,             // 40
    &X86Decoder::actionIw,             // 41
    &X86Decoder::actionEwSw,           // 42
    &X86Decoder::actionSwEw,           // 43
    &X86Decoder::actionLea,            // 44
    &X86Decoder::actionNone,           // 45 PUSHF, POPF
    &X86Decoder::actionEv,             // 46
    &X86Decoder::actionEw,             // 47
    &X86Decoder::actionEnter,          // 48
    &X86Decoder::actionOutAlIb,        // 49
    &X86Decoder::actionOutEaxIb,       // 50
    &X86Decoder::actionAlOb,           // 51
    &X86Decoder::actionEaxOv,          // 52
    &X86Decoder::actionObAl,           // 53
    &X86Decoder::actionAamAad,         // 54
    &X86Decoder::actionOvEax,          // 55
    &X86Decoder::actionRel8,           // 56
    &X86Decoder::actionRelV,           // 57
    &X86Decoder::actionFarPointer,     // 58
    &X86Decoder::actionX87Memory,      // 59
    &X86Decoder::actionX87Memory,      // 60
    &X86Decoder::actionX87Memory,      // 61
    &X86Decoder::actionGvEb,           // 62
    &X86Decoder::actionGvEw,           // 63
    &X86Decoder::actionCmpsByte,       // 64
    &X86Decoder::actionCmps,           // 65
    &X86Decoder::actionLods,           // 66
    &X86Decoder::actionScasByte,       // 67
    &X86Decoder::actionLodsByte,       // 68
    &X86Decoder::actionStosByte,       // 69
    &X86Decoder::actionStos,           // 70
    &X86Decoder::actionXchgEax,        // 71
    &X86Decoder::actionAccumulator,    // 72
    &X86Decoder::actionScas,           // 73
    &X86Decoder::actionMovsByte,       // 74
    &X86Decoder::actionMovs,           // 75
    &X86Decoder::actionIbSigned,       // 76
    &X86Decoder::actionEvGv,           // 77 bit tests: Ev,Gv
    &X86Decoder::actionDoubleShiftIb,  // 78
    &X86Decoder::actionDoubleShiftCl,  // 79
    &X86Decoder::actionIncDecRegister, // 80
    &X86Decoder::actionCmpxchgByte,    // 81
    &X86Decoder::actionCmpxchg,        // 82
    &X86Decoder::actionX87St0St1,      // 83
    &X86Decoder::actionX87St0St0,      // 84
    &X86Decoder::actionX87St0Zero,     // 85
    &X86Decoder::actionFarLoad,        // 86
    &X86Decoder::actionMovd,           // 87
    &X86Decoder::actionMmx,            // 88
    &X86Decoder::actionMmxGroup,       // 89
    &X86Decoder::actionNone,           // 90
};

void X86Decoder::startInstruction(X86Instruction& in, uint32_t address, bool defaultSize16,
                                  bool recordRawBytes)
{
    // Has to come first, since it wipes the whole record and would erase any field set before it.
    zeroWords(&in);
    for (X86Operand& op : in.operands)
        op.kind = X86O_NONE;
    in.address = address;
    in.recordRawBytes = recordRawBytes ? 1 : 0;
    // These are the sizes before prefixes; a 66 or 67 prefix later switches the matching one
    // between 16 and 32.
    in.operandSize = in.addressSize = defaultSize16 ? 16 : 32;
}

// Decodes one instruction into the record. A caller should look at decodeFault before the
// instruction id: after a fault the id is just what the last applied record left there.
void X86Decoder::decode(X86Instruction& in, uint32_t address, bool defaultSize16, bool recordRawBytes)
{
    static_assert(sizeof(kActions) / sizeof(kActions[0]) == X86A_COUNT, "one routine per action");
    startInstruction(in, address, defaultSize16, recordRawBytes);
    // State of the previous decode must not leak into this one: a stale addressBytesDone_ would
    // skip the displacement, and a stale aheadCount_ would serve bytes of another address.
    addressBytesDone_ = false;
    aheadCount_ = 0;
    aheadStopped_ = false;
    in.opcode = fetchByte(in);
    applyRecord(in, oneByteOpcodeTable[in.opcode]);
    finish(in);
}

// The fields are copied before the action runs because actions read them, operandCode above all.
// An action may apply another record, and the values of that inner record are the ones that
// remain.
void X86Decoder::applyRecord(X86Instruction& in, const X86DecodeRecord& record)
{
    in.instructionId = record.instructionId;
    in.subOperation = record.subOperation;
    in.flagsKind = record.flagsKind;
    in.operandCode = record.operandCode;
    (this->*kActions[record.action])(in);
}

// Decides from the final id and the operand kinds, so it can run only after the chain has ended.
// The destination must be in memory, which for most of these ids is operand 0.
bool X86Decoder::lockAllowed(const X86Instruction& in)
{
    switch (in.instructionId) {
    case X86I_NOT_NEG:
    case X86I_ALU:
    case X86I_ADC_SBB:
    case X86I_CMPXCHG8B:
    case X86I_XADD:
    case X86I_XCHG:
        return in.operandIsMemory(0);
    case X86I_BIT_TEST:
        return in.subOperation != 0 && in.operandIsMemory(0); // not BT itself
    // The compare-exchange actions put the accumulator in operand 0 and the destination in operand
    // 1.
    case X86I_CMPXCHG:
        return in.operandIsMemory(1);
    default:
        return false;
    }
}

// x86 raises #UD for encodings the record chain accepts but the processor does not: a
// register where memory is required, a misplaced LOCK.
void X86Decoder::finish(X86Instruction& in)
{
    // After a fault the fields may come from the zeros returned for missing bytes, so nothing
    // about the encoding can be concluded from them.
    if (in.decodeFault != X86F_NONE)
        return;
    if (in.invalid || in.instructionId == X86I_ILLEGAL)
        in.illegal = 1;
    // Far transfers take a pointer from the instruction or from memory; a register cannot hold
    // one.
    if ((in.instructionId == X86I_FAR_CALL || in.instructionId == X86I_FAR_JMP) &&
        in.operandIsRegister(0))
        in.illegal = 1;
    // Every prefix step overwrites opcode, so here it holds the first byte after the prefixes,
    // which is 0F for the two-byte map.
    const bool twoByte = in.opcode == 0x0F;
    // Without a fetched ModRM the field is just zero. With one, 8F C8 has reg 1 and is refused,
    // while 0F 01 E0 has reg 4 and passes.
    if (in.modrmFetched &&
        x86RefusedModRMForm(twoByte, twoByte ? in.secondOpcode : in.opcode, in.modrm))
        in.illegal = 1;
    if (in.lockPrefix && !in.illegal && !lockAllowed(in))
        in.illegal = 1;
    // All the refusals above end in the same id, whichever test found them.
    if (in.illegal)
        in.instructionId = X86I_ILLEGAL;
}

// ---- fetching ----

// The bytes read ahead are used up: read more, or end with the fault x86 takes here.
uint8_t X86Decoder::fetchByteAhead(X86Instruction& in)
{
    // The first fault stays. The chain keeps asking for bytes after it and gets zeros, with
    // neither the fault nor the length changing.
    if (in.decodeFault != X86F_NONE)
        return 0;
    uint32_t address = in.address + in.length;
    // Tested before any read, so a byte beyond the limit is not asked for, and an overlong
    // instruction reports this fault even when the next page is unreadable.
    if (in.length >= kX86MaxInstructionLength) {
        in.decodeFault = X86F_TOO_LONG;
        // The too-long fault names the start of the instruction, the unreadable one the exact
        // byte, which may lie on a later page than the start.
        in.faultAddress = in.address;
        return 0;
    }
    if (in.length >= aheadCount_ && !fillAhead(in)) {
        in.decodeFault = X86F_UNREADABLE;
        in.faultAddress = address;
        return 0;
    }
    // ahead_ is indexed by distance from the first byte of the instruction, the same count as
    // length. Raw bytes are copied one at a time as they are consumed, so bytes merely read ahead
    // do not get into the record.
    const uint8_t byte = ahead_[in.length];
    if (in.recordRawBytes)
        in.rawBytes[in.length] = byte;
    in.length++;
    return byte;
}

// Reads ahead from the next byte the instruction needs; false when that byte cannot be fetched.
// Bytes past the instruction's end are read but never used, so a page they lie on that cannot
// be fetched only stops the reading ahead there.
bool X86Decoder::fillAhead(const X86Instruction& in)
{
    // A short read is final for this decode, since the bytes after the gap cannot be reached
    // without the missing one.
    if (aheadStopped_)
        return false;
    // The room left caps the request, so ahead_ receives no more bytes than the longest
    // instruction has.
    const uint32_t room = uint32_t(kX86MaxInstructionLength) - aheadCount_;
    const uint32_t wanted = room < kAheadChunk ? room : kAheadChunk;
    const uint32_t got = reader_.readCodeBytes(in.address + aheadCount_, &ahead_[aheadCount_], wanted);
    aheadCount_ += got;
    aheadStopped_ = got < wanted;
    // A short read still succeeds if it delivered the byte needed now.
    return in.length < aheadCount_;
}

uint16_t X86Decoder::fetch16(X86Instruction& in)
{
    // The low byte is fetched in its own statement because C++ leaves the evaluation order of the
    // operands of | open; in one expression the bytes could be swapped.
    uint16_t low = fetchByte(in);
    return uint16_t(low | (fetchByte(in) << 8));
}

// Little-endian, as two halves: the bytes 78 56 34 12 give 0x12345678.
uint32_t X86Decoder::fetch32(X86Instruction& in)
{
    uint32_t low = fetch16(in);
    return low | (uint32_t(fetch16(in)) << 16);
}

// Prefix actions end here, so a run of prefixes recurses once per byte. The length limit bounds
// it: the failed fetch yields 0, the opcode of an ADD and not a prefix.
void X86Decoder::continueWithNextByte(X86Instruction& in)
{
    in.opcode = fetchByte(in);
    applyRecord(in, oneByteOpcodeTable[in.opcode]);
}

// ---- ModRM, SIB and displacement ----

void X86Decoder::decodeModRM(X86Instruction& in)
{
    // Group actions read the ModRM byte for their operands and continueWithGroup asks for it
    // again, so a repeated call must not consume another byte.
    if (in.modrmFetched)
        return;
    in.modrm = fetchByte(in);
    in.modrmFetched = 1;
    in.mod = in.modrm >> 6;
    in.reg = (in.modrm >> 3) & 7;
    in.rm = in.modrm & 7;
    // In 32-bit addressing rm 4 with a memory mod announces a SIB byte, which precedes the
    // displacement and so is read here. 16-bit addressing has none. For 44 24 08 the ModRM gives
    // mod 1 and rm 4, and SIB 24 gives scale 0, index 4, base 4.
    if (in.rm == 4 && in.mod != 3 && in.addressSize == 32 && !in.sibFetched) {
        uint8_t sib = fetchByte(in);
        in.sibFetched = 1;
        in.scale = sib >> 6;
        in.index = (sib >> 3) & 7;
        in.base = sib & 7;
    }
}

// The displacement of a memory operand (the address itself is built from these fields).
void X86Decoder::decodeAddressBytes(X86Instruction& in)
{
    // The displacement is consumed once per instruction, even if a group's inner action builds a
    // memory operand from the same ModRM again.
    if (addressBytesDone_)
        return;
    addressBytesDone_ = true;
    uint32_t d = 0;
    bool present = true;
    if (in.addressSize == 16) {
        // With mod 0, rm 6 means a bare 16-bit address in place of a base register; the other mod
        // 0 forms carry no displacement.
        if (in.mod == 0 && in.rm == 6)
            d = uint32_t(int32_t(int16_t(fetch16(in))));
        else if (in.mod == 1)
            d = uint32_t(int32_t(int8_t(fetchByte(in))));
        else if (in.mod == 2)
            d = uint32_t(int32_t(int16_t(fetch16(in))));
        else
            present = false;
    } else {
        // With mod 0, rm 5 or a SIB base of 5 replaces the base register with a 32-bit
        // displacement. The base field counts only when rm is 4, because without a SIB byte it is
        // just zero. A mod 1 byte of 0xF8 becomes 0xFFFFFFF8, that is -8.
        if ((in.mod == 0 && in.rm == 5) || (in.mod == 0 && in.rm == 4 && in.base == 5) || in.mod == 2)
            d = fetch32(in);
        else if (in.mod == 1)
            d = uint32_t(int32_t(int8_t(fetchByte(in))));
        else
            present = false;
    }
    in.displacement = d;
    // Kept apart from the value so that an encoded displacement of 0 can be told from none.
    if (present)
        in.displacementPresent = 1;
}

// ---- operand builders ----

void X86Decoder::setRegisterOperand(X86Instruction& in, int i, uint32_t reg, uint8_t size)
{
    // The fields are kind, register, size and value, in this order.
    in.operands[i] = {X86O_REGISTER, reg, size, 0};
}

// Needs the ModRM byte decoded before the call. It fetches nothing itself, so its place among the
// other operand calls is free.
void X86Decoder::setRegOperand(X86Instruction& in, int i, uint8_t size)
{
    setRegisterOperand(in, i, generalRegister(size, in.reg), size);
}

// A memory form consumes the displacement, which the encoding puts before any immediate. Callers
// must therefore build this operand before they fetch an immediate, or the two would be read from
// each other's bytes.
void X86Decoder::setRmOperand(X86Instruction& in, int i, uint8_t size)
{
    if (in.mod == 3) {
        setRegisterOperand(in, i, generalRegister(size, in.rm), size);
        return;
    }
    // The operand holds no address; that is formed later from the ModRM, SIB and displacement
    // fields of the instruction.
    in.operands[i] = {X86O_MEMORY, 0, size, 0};
    decodeAddressBytes(in);
}

void X86Decoder::setMemoryRequiredOperand(X86Instruction& in, int i, uint8_t size)
{
    setRmOperand(in, i, size);
    // x86 has no register form here. The mark is turned into the illegal id by finish, after the
    // rest of the instruction has been fetched.
    if (in.mod == 3)
        in.invalid = 1;
}

void X86Decoder::setMmxRegOperand(X86Instruction& in, int i)
{
    // MMX register ids are two apart, so MM3 is REG_MM0 + 6.
    setRegisterOperand(in, i, REG_MM0 + 2 * in.reg, X86S_64);
}

void X86Decoder::setMmxRmOperand(X86Instruction& in, int i)
{
    if (in.mod == 3) {
        setRegisterOperand(in, i, REG_MM0 + 2 * in.rm, X86S_64);
        return;
    }
    in.operands[i] = {X86O_MEMORY, 0, X86S_64, 0};
    in.restartAtInstruction = 1;
    decodeAddressBytes(in);
}

void X86Decoder::setImmediate(X86Instruction& in, int i, uint8_t size, uint32_t value)
{
    in.operands[i] = {X86O_IMMEDIATE, 0, size, value};
}

// Zero-extended: a byte of 0xFF gives 255.
void X86Decoder::setImmediate8(X86Instruction& in, int i) { setImmediate(in, i, 8, fetchByte(in)); }

void X86Decoder::setImmediate8Signed(X86Instruction& in, int i)
{
    // The value is widened to 32 bits although the size says 8: a byte of 0xFF is stored as
    // 0xFFFFFFFF.
    setImmediate(in, i, 8, uint32_t(int32_t(int8_t(fetchByte(in)))));
}

void X86Decoder::setImmediate16(X86Instruction& in, int i) { setImmediate(in, i, 16, fetch16(in)); }

void X86Decoder::setImmediateV(X86Instruction& in, int i)
{
    // Prefixes precede the opcode, so operandSize is settled by the time an immediate is read.
    if (in.operandSize == 16)
        setImmediate16(in, i);
    else
        setImmediate(in, i, 32, fetch32(in));
}

// An implicit register from the record's operand code, fitted to the size.
void X86Decoder::setImplicitRegister(X86Instruction& in, int i, uint8_t size)
{
    uint32_t code = in.operandCode;
    // Segment register ids are used as they stand. Any other code is cut to its low three bits, a
    // register number that generalRegister maps to the name for this size.
    if (code >= REG_ES && code <= REG_GS)
        setRegisterOperand(in, i, code, size);
    else
        setRegisterOperand(in, i, generalRegister(size, code & 7), size);
}

void X86Decoder::setStringOperand(X86Instruction& in, int i, uint32_t kind, uint8_t size)
{
    // The kind alone tells source from destination; no address is stored.
    in.operands[i] = {kind, 0, size, 0};
}

void X86Decoder::setDirectOffset(X86Instruction& in, int i, uint8_t size)
{
    // The width of the offset follows the address size, not the operand size. Unlike a ModRM
    // memory operand, this one carries its offset in the value field.
    uint32_t offset = in.addressSize == 16 ? fetch16(in) : fetch32(in);
    in.operands[i] = {X86O_MEMORY, 0, size, offset};
    in.restartAtInstruction = 1;
}

void X86Decoder::setX87Register(X86Instruction& in, int i, unsigned stackIndex)
{
    // ST(i) counts from TOP and wraps at eight: with TOP 6, ST(3) is (6 + 3) & 7 = 1, whose id is
    // REG_FP0 + 4. The stack-relative number is kept in x87Index.
    unsigned physical = (hooks_.x87StackTop() + stackIndex) & 7;
    setRegisterOperand(in, i, REG_FP0 + 4 * physical, kX87RegisterSize);
    in.x87Index[i] = uint8_t(stackIndex);
}

void X86Decoder::setX87MemoryOperands(X86Instruction& in)
{
    setX87Register(in, 0, 0);
    // The record's operand code is the size type of the memory operand, so the record must have
    // been applied before this runs.
    in.operands[1] = {X86O_MEMORY, 0, uint8_t(in.operandCode), 0};
    in.restartAtInstruction = 1;
    decodeAddressBytes(in);
}

// rel8, rel16 and rel32. With a 16-bit operand size the target is an IP: it wraps within the
// code segment (its base is added when the target expression is built), rel8 as well.
void X86Decoder::setRelative(X86Instruction& in, uint32_t displacement)
{
    in.displacement = displacement;
    // The target counts from the end of the instruction, so length must already include the
    // displacement. It does, because callers fetch the displacement as an argument. A two-byte
    // jump at 0x1000 with byte 0xFE goes to 0x1000 + 2 - 2 = 0x1000, itself.
    uint32_t target = in.address + in.length + displacement;
    if (in.operandSize == 16)
        target &= 0xFFFF;
    setImmediate(in, 0, 32, target);
}

void X86Decoder::setRelative8(X86Instruction& in) { setRelative(in, uint32_t(int32_t(int8_t(fetchByte(in))))); }

void X86Decoder::setRelativeV(X86Instruction& in)
{
    setRelative(in, in.operandSize == 16 ? uint32_t(int32_t(int16_t(fetch16(in)))) : fetch32(in));
}

void X86Decoder::continueWithGroup(X86Instruction& in)
{
    decodeModRM(in);
    in.groupIndex = in.reg;
    // Taken before applyRecord, which replaces operandCode with that of the group record.
    unsigned group = in.operandCode;
    // Keeps the index inside x86GroupTable, whose entries stand for groups 1 to 18.
    if (group < 1 || group > kX86GroupCount) {
        in.illegal = 1;
        return;
    }
    // Operands set by the outer action survive this step, and the group record's own action may
    // add to them.
    applyRecord(in, x86GroupTable[group - 1][in.reg]);
}

void X86Decoder::matchX87RegisterForm(X86Instruction& in, unsigned escapeIndex)
{
    in.groupIndex = in.modrm;
    const X86DecodeRecord* list = x87RegisterTable[escapeIndex];
    // The search takes the first record that matches. For D8 C1 the key bits are 1; a range record
    // drops the low three bits, compares 0 and so covers C0 to C7.
    for (unsigned k = 0; k < x87RegisterCountTable[escapeIndex]; ++k) {
        X87RegisterFormRecord r = asX87RegisterForm(list[k]);
        if (!r.matches(in.modrm))
            continue;
        in.instructionId = r.instructionId;
        in.subOperation = r.subOperation;
        in.flagsKind = r.flagsKind;
        // Register-form records have no operand code, so the value left by the escape byte's
        // record is cleared before an action could read it.
        in.operandCode = 0;
        // A record for one exact ModRM value gets its operands from its action; a range record
        // takes ST(i) from the low three bits instead.
        if (!r.coversRange()) {
            (this->*kActions[r.action])(in);
            return;
        }
        unsigned i = in.modrm & 7;
        // A reversed form has ST(i) as its first operand and ST(0) as its second.
        setX87Register(in, 0, r.reversed() ? i : 0);
        setX87Register(in, 1, r.reversed() ? 0 : i);
        return;
    }
    in.illegal = 1;
}

// ---- actions ----

void X86Decoder::actionUnimplemented(X86Instruction& in)
{
    // A fetch fault noted earlier keeps precedence.
    if (in.decodeFault == X86F_NONE)
        in.decodeFault = X86F_UNIMPLEMENTED;
}

// LOCK goes with REP or REPNE in any order (XACQUIRE and XRELEASE are REPNE and REP before a
// locked instruction, hints a processor without lock elision ignores); only LOCK before an
// instruction that cannot be locked is #UD, which finish() decides.
void X86Decoder::actionLock(X86Instruction& in)
{
    in.lockPrefix = 1;
    continueWithNextByte(in);
}

// Of several REP and REPNE prefixes the last one counts.
void X86Decoder::actionRepeat(X86Instruction& in)
{
    in.repeatPrefix = 1;
    // Saved apart from operandCode, which the next record overwrites.
    in.prefixOperand = in.operandCode;
    continueWithNextByte(in);
}

void X86Decoder::actionSegment(X86Instruction& in)
{
    in.segmentOverride = 1;
    in.overrideSegment = in.operandCode;
    // The override is stored before the question because the hook is handed the record. On refusal
    // the chain ends with the prefix's own id and with length just past the prefix.
    if (!hooks_.acceptSegmentOverride(in))
        return;
    continueWithNextByte(in);
}

void X86Decoder::actionOperandSize(X86Instruction& in)
{
    // 48 is 16 xor 32, so the xor switches one size to the other. A repeated prefix must not
    // switch it back, hence the test.
    if (!in.operandSizePrefix)
        in.operandSize ^= 48;
    in.operandSizePrefix = 1;
    continueWithNextByte(in);
}

void X86Decoder::actionAddressSize(X86Instruction& in)
{
    if (!in.addressSizePrefix)
        in.addressSize ^= 48;
    in.addressSizePrefix = 1;
    continueWithNextByte(in);
}

void X86Decoder::actionGroup(X86Instruction& in) { continueWithGroup(in); }

void X86Decoder::actionTestImmediate(X86Instruction& in)
{
    // Reads the size of operand 0, so it works only as a group record's action, after the outer
    // action has set that operand. This lets one member of a group take an immediate that its
    // neighbours lack.
    uint8_t size = in.operands[0].size;
    if (size == 8)
        setImmediate8(in, 1);
    else if (size == 16)
        setImmediate16(in, 1);
    else
        setImmediate(in, 1, 32, fetch32(in));
}

// The displacement is read with operand 0, then the immediate, as the bytes are laid out. The
// group lookup comes last and settles which operation uses these operands.
void X86Decoder::actionGroupEbIb(X86Instruction& in)
{
    decodeModRM(in);
    setRmOperand(in, 0, 8);
    setImmediate8(in, 1);
    continueWithGroup(in);
}

void X86Decoder::actionGroupEbCl(X86Instruction& in)
{
    decodeModRM(in);
    setRmOperand(in, 0, 8);
    // The count register is CL whatever the operand size is.
    setRegisterOperand(in, 1, REG_CL, 8);
    continueWithGroup(in);
}

void X86Decoder::actionGroupEvCl(X86Instruction& in)
{
    decodeModRM(in);
    setRmOperand(in, 0, in.operandSize);
    setRegisterOperand(in, 1, REG_CL, 8);
    continueWithGroup(in);
}

void X86Decoder::actionGroupEvIv(X86Instruction& in)
{
    decodeModRM(in);
    setRmOperand(in, 0, in.operandSize);
    setImmediateV(in, 1);
    continueWithGroup(in);
}

void X86Decoder::actionGroupEvIb(X86Instruction& in)
{
    decodeModRM(in);
    setRmOperand(in, 0, in.operandSize);
    // The byte is sign-extended, so 0xF0 stands for -16 at either operand size.
    setImmediate8Signed(in, 1);
    continueWithGroup(in);
}

void X86Decoder::actionGroupEb(X86Instruction& in)
{
    decodeModRM(in);
    setRmOperand(in, 0, 8);
    continueWithGroup(in);
}

void X86Decoder::actionGroupEv(X86Instruction& in)
{
    decodeModRM(in);
    setRmOperand(in, 0, in.operandSize);
    continueWithGroup(in);
}

void X86Decoder::actionGroupEb1(X86Instruction& in)
{
    decodeModRM(in);
    setRmOperand(in, 0, 8);
    // The count of 1 is implied by the opcode, so no byte is fetched for it.
    setImmediate(in, 1, 8, 1);
    continueWithGroup(in);
}

void X86Decoder::actionGroupEv1(X86Instruction& in)
{
    decodeModRM(in);
    setRmOperand(in, 0, in.operandSize);
    setImmediate(in, 1, 8, 1);
    continueWithGroup(in);
}

void X86Decoder::actionX87Escape(X86Instruction& in)
{
    // Turns escape bytes D8 to DF into 0 to 7: DB gives 3.
    unsigned escapeIndex = (in.opcode - 0xD8) & 7;
    decodeModRM(in);
    if (in.mod == 3) {
        matchX87RegisterForm(in, escapeIndex);
        return;
    }
    // For memory forms the reg field selects the record; register forms are searched by the low
    // six bits of ModRM.
    in.groupIndex = in.reg;
    const X86DecodeRecord& record = x87MemoryTable[escapeIndex][in.reg];
    applyRecord(in, record);
    if (record.action == X86A_INVALID) {
        // A memory form without meaning here (FISTTP and the like): its operand bytes belong to
        // it, and x86 before SSE3 rejects it.
        setX87MemoryOperands(in);
        in.illegal = 1;
    }
}

void X86Decoder::actionTwoByteEscape(X86Instruction& in)
{
    in.secondOpcode = fetchByte(in);
    // opcode keeps the value 0F, which finish relies on to recognise this map. The MMX prefix
    // check below comes after the action, so the operand bytes of a refused instruction are
    // already counted in its length.
    applyRecord(in, oneByteOpcodeTable[kX86TwoByteBase + in.secondOpcode]);
    // 66, F2 or F3 before an MMX opcode is an SSE2 instruction (reserved before SSE2).
    if (isMmxOpcode(in.secondOpcode) && (in.operandSizePrefix || in.repeatPrefix))
        in.illegal = 1;
}

void X86Decoder::actionEb(X86Instruction& in)
{
    decodeModRM(in);
    setRmOperand(in, 0, 8);
}

void X86Decoder::actionEvMemory(X86Instruction& in)
{
    decodeModRM(in);
    setMemoryRequiredOperand(in, 0, in.operandSize);
}

void X86Decoder::actionEbGb(X86Instruction& in)
{
    decodeModRM(in);
    setRmOperand(in, 0, 8);
    setRegOperand(in, 1, 8);
}

void X86Decoder::actionEvGv(X86Instruction& in)
{
    decodeModRM(in);
    setRmOperand(in, 0, in.operandSize);
    setRegOperand(in, 1, in.operandSize);
}

// Takes the same bytes as actionEbGb but with the roles swapped, so the register becomes operand
// 0.
void X86Decoder::actionGbEb(X86Instruction& in)
{
    decodeModRM(in);
    setRegOperand(in, 0, 8);
    setRmOperand(in, 1, 8);
}

void X86Decoder::actionGvEv(X86Instruction& in)
{
    decodeModRM(in);
    setRegOperand(in, 0, in.operandSize);
    setRmOperand(in, 1, in.operandSize);
}

void X86Decoder::actionImulThree(X86Instruction& in)
{
    decodeModRM(in);
    // Here operand 0 is the r/m source, operand 1 the immediate and operand 2 the destination
    // register. Operand code 1 selects the sign-extended byte form.
    setRmOperand(in, 0, in.operandSize);
    if (in.operandCode == 1)
        setImmediate8Signed(in, 1);
    else
        setImmediateV(in, 1);
    setRegOperand(in, 2, in.operandSize);
}

void X86Decoder::actionRegisterCode(X86Instruction& in) { setImplicitRegister(in, 0, in.operandSize); }

void X86Decoder::actionByteRegisterCode(X86Instruction& in)
{
    // The operand code is used directly as a register id, without the mapping through
    // generalRegister.
    setRegisterOperand(in, 0, in.operandCode, 8);
}

void X86Decoder::actionWordRegisterCode(X86Instruction& in)
{
    setRegisterOperand(in, 0, in.operandCode, 16);
}

void X86Decoder::actionByteRegisterIb(X86Instruction& in)
{
    setImplicitRegister(in, 0, 8);
    setImmediate8(in, 1);
}

void X86Decoder::actionRegisterIb(X86Instruction& in)
{
    setImplicitRegister(in, 0, in.operandSize);
    setImmediate8(in, 1);
}

void X86Decoder::actionRegisterIv(X86Instruction& in)
{
    setImplicitRegister(in, 0, in.operandSize);
    setImmediateV(in, 1);
}

void X86Decoder::actionEwGw(X86Instruction& in)
{
    decodeModRM(in);
    setRmOperand(in, 0, 16);
    setRegOperand(in, 1, 16);
}

void X86Decoder::actionBound(X86Instruction& in)
{
    decodeModRM(in);
    setRegOperand(in, 0, in.operandSize);
    // The memory holds a pair of limits; the size given here is that of one of them.
    setMemoryRequiredOperand(in, 1, in.operandSize);
}

void X86Decoder::actionEbOne(X86Instruction& in)
{
    decodeModRM(in);
    setRmOperand(in, 0, 8);
    setImmediate(in, 1, 8, 1);
}

void X86Decoder::actionEvOne(X86Instruction& in)
{
    decodeModRM(in);
    setRmOperand(in, 0, in.operandSize);
    setImmediate(in, 1, 8, 1);
}

void X86Decoder::actionIb(X86Instruction& in) { setImmediate8(in, 0); }
void X86Decoder::actionIv(X86Instruction& in) { setImmediateV(in, 0); }
// Two bytes at either operand size, unlike actionIv.
void X86Decoder::actionIw(X86Instruction& in) { setImmediate16(in, 0); }

void X86Decoder::actionEwSw(X86Instruction& in)
{
    decodeModRM(in);
    // A store to memory writes 16 bits at either operand size, while the register form takes the
    // full operand size.
    setRmOperand(in, 0, in.mod == 3 ? in.operandSize : 16);
    setRegisterOperand(in, 1, REG_ES + in.reg, 16);
    // reg 0 to 5 name ES to GS in id order; 6 and 7 name no segment register.
    if (in.reg >= 6)
        in.invalid = 1;
}

void X86Decoder::actionSwEw(X86Instruction& in)
{
    decodeModRM(in);
    setRegisterOperand(in, 0, REG_ES + in.reg, 16);
    setRmOperand(in, 1, 16);
    if (in.reg >= 6)
        in.invalid = 1;
}

void X86Decoder::actionLea(X86Instruction& in)
{
    decodeModRM(in);
    setRegOperand(in, 0, in.operandSize);
    // The instruction needs the address and not the contents, so a register form has no meaning.
    setMemoryRequiredOperand(in, 1, in.operandSize);
}

void X86Decoder::actionEv(X86Instruction& in)
{
    decodeModRM(in);
    setRmOperand(in, 0, in.operandSize);
}

void X86Decoder::actionEw(X86Instruction& in)
{
    decodeModRM(in);
    setRmOperand(in, 0, 16);
}

void X86Decoder::actionEnter(X86Instruction& in)
{
    // The 16-bit frame size precedes the nesting-level byte in the encoding, so these two calls
    // cannot change places.
    setImmediate16(in, 0);
    setImmediate8(in, 1);
}

void X86Decoder::actionOutAlIb(X86Instruction& in)
{
    setImplicitRegister(in, 0, 8);
    setImmediate8(in, 1);
}

void X86Decoder::actionOutEaxIb(X86Instruction& in)
{
    setImplicitRegister(in, 0, in.operandSize);
    setImmediate8(in, 1);
}

void X86Decoder::actionAlOb(X86Instruction& in)
{
    setRegisterOperand(in, 0, REG_AL, 8);
    setDirectOffset(in, 1, 8);
}

void X86Decoder::actionEaxOv(X86Instruction& in)
{
    setRegisterOperand(in, 0, generalRegister(in.operandSize, 0), in.operandSize);
    setDirectOffset(in, 1, in.operandSize);
}

void X86Decoder::actionObAl(X86Instruction& in)
{
    setDirectOffset(in, 0, 8);
    setRegisterOperand(in, 1, REG_AL, 8);
}

void X86Decoder::actionOvEax(X86Instruction& in)
{
    setDirectOffset(in, 0, in.operandSize);
    setRegisterOperand(in, 1, generalRegister(in.operandSize, 0), in.operandSize);
}

void X86Decoder::actionAamAad(X86Instruction& in)
{
    setRegisterOperand(in, 0, REG_AL, 8);
    setImmediate8(in, 1);
    // AH is an explicit operand because both instructions use AL and AH together, with the encoded
    // byte as the base.
    setRegisterOperand(in, 2, REG_AH, 8);
}

void X86Decoder::actionRel8(X86Instruction& in) { setRelative8(in); }
void X86Decoder::actionRelV(X86Instruction& in) { setRelativeV(in); }

void X86Decoder::actionFarPointer(X86Instruction& in)
{
    uint8_t size = in.operandSize;
    // The offset comes before the selector: at 16 bits, 34 12 00 F0 is offset 0x1234 and selector
    // 0xF000.
    uint32_t offset = size == 16 ? fetch16(in) : fetch32(in);
    setImmediate(in, 0, size, offset);
    setImmediate16(in, 1);
}

void X86Decoder::actionX87Memory(X86Instruction& in) { setX87MemoryOperands(in); }

void X86Decoder::actionGvEb(X86Instruction& in)
{
    decodeModRM(in);
    setRegOperand(in, 0, in.operandSize);
    // The source stays 8 bits wide whatever the destination size; the operation extends it.
    setRmOperand(in, 1, 8);
}

void X86Decoder::actionGvEw(X86Instruction& in)
{
    decodeModRM(in);
    setRegOperand(in, 0, in.operandSize);
    setRmOperand(in, 1, 16);
}

void X86Decoder::actionCmpsByte(X86Instruction& in)
{
    // The compare subtracts the destination element from the source element, so the source comes
    // first, the reverse of the order in the MOVS actions.
    setStringOperand(in, 0, X86O_STRING_SOURCE, 8);
    setStringOperand(in, 1, X86O_STRING_DESTINATION, 8);
}

void X86Decoder::actionCmps(X86Instruction& in)
{
    setStringOperand(in, 0, X86O_STRING_SOURCE, in.operandSize);
    setStringOperand(in, 1, X86O_STRING_DESTINATION, in.operandSize);
}

void X86Decoder::actionLods(X86Instruction& in)
{
    setRegisterOperand(in, 0, generalRegister(in.operandSize, 0), in.operandSize);
    setStringOperand(in, 1, X86O_STRING_SOURCE, in.operandSize);
}

void X86Decoder::actionLodsByte(X86Instruction& in)
{
    setRegisterOperand(in, 0, REG_AL, 8);
    setStringOperand(in, 1, X86O_STRING_SOURCE, 8);
}

void X86Decoder::actionScasByte(X86Instruction& in)
{
    setRegisterOperand(in, 0, REG_AL, 8);
    // The accumulator is compared with the element at the destination index, so the string element
    // is the second operand.
    setStringOperand(in, 1, X86O_STRING_DESTINATION, 8);
}

void X86Decoder::actionScas(X86Instruction& in)
{
    setRegisterOperand(in, 0, generalRegister(in.operandSize, 0), in.operandSize);
    setStringOperand(in, 1, X86O_STRING_DESTINATION, in.operandSize);
}

void X86Decoder::actionStosByte(X86Instruction& in)
{
    setStringOperand(in, 0, X86O_STRING_DESTINATION, 8);
    setRegisterOperand(in, 1, REG_AL, 8);
}

void X86Decoder::actionStos(X86Instruction& in)
{
    setStringOperand(in, 0, X86O_STRING_DESTINATION, in.operandSize);
    setRegisterOperand(in, 1, generalRegister(in.operandSize, 0), in.operandSize);
}

void X86Decoder::actionXchgEax(X86Instruction& in)
{
    setImplicitRegister(in, 0, in.operandSize);
    setRegisterOperand(in, 1, generalRegister(in.operandSize, 0), in.operandSize);
}

void X86Decoder::actionAccumulator(X86Instruction& in)
{
    // Takes its size from operand 0, so it depends on an earlier action of the chain having set
    // that operand.
    uint8_t size = in.operands[0].size;
    setRegisterOperand(in, 1, generalRegister(size, 0), size);
}

void X86Decoder::actionMovsByte(X86Instruction& in)
{
    setStringOperand(in, 0, X86O_STRING_DESTINATION, 8);
    setStringOperand(in, 1, X86O_STRING_SOURCE, 8);
}

void X86Decoder::actionMovs(X86Instruction& in)
{
    setStringOperand(in, 0, X86O_STRING_DESTINATION, in.operandSize);
    setStringOperand(in, 1, X86O_STRING_SOURCE, in.operandSize);
}

void X86Decoder::actionIbSigned(X86Instruction& in) { setImmediate8Signed(in, 0); }

void X86Decoder::actionDoubleShiftIb(X86Instruction& in)
{
    decodeModRM(in);
    setRmOperand(in, 0, in.operandSize);
    // Fetched after the r/m operand, whose displacement comes first. Operand 2 supplies the bits
    // shifted in.
    setImmediate8(in, 1);
    setRegOperand(in, 2, in.operandSize);
}

void X86Decoder::actionDoubleShiftCl(X86Instruction& in)
{
    decodeModRM(in);
    setRmOperand(in, 0, in.operandSize);
    setRegisterOperand(in, 1, REG_CL, 8);
    setRegOperand(in, 2, in.operandSize);
}

void X86Decoder::actionIncDecRegister(X86Instruction& in)
{
    setImplicitRegister(in, 0, in.operandSize);
    // The step of 1 is made here and is not part of the encoding.
    setImmediate(in, 1, 32, 1);
}

void X86Decoder::actionCmpxchgByte(X86Instruction& in)
{
    decodeModRM(in);
    // The accumulator is the comparand in operand 0, the destination is operand 1 and the new
    // value operand 2; lockAllowed depends on this order.
    setRegisterOperand(in, 0, REG_AL, 8);
    setRmOperand(in, 1, 8);
    setRegOperand(in, 2, 8);
}

void X86Decoder::actionCmpxchg(X86Instruction& in)
{
    decodeModRM(in);
    setRegisterOperand(in, 0, generalRegister(in.operandSize, 0), in.operandSize);
    setRmOperand(in, 1, in.operandSize);
    setRegOperand(in, 2, in.operandSize);
}

void X86Decoder::actionX87St0St1(X86Instruction& in)
{
    setX87Register(in, 0, 0);
    setX87Register(in, 1, 1);
}

void X86Decoder::actionX87St0St0(X86Instruction& in)
{
    setX87Register(in, 0, 0);
    setX87Register(in, 1, 0);
}

// FTST compares ST(0) with a floating zero, made when the operand expressions are built.
void X86Decoder::actionX87St0Zero(X86Instruction& in)
{
    setX87Register(in, 0, 0);
    setImmediate(in, 1, kX87RegisterSize, 0);
}

void X86Decoder::actionFarLoad(X86Instruction& in)
{
    decodeModRM(in);
    setRegOperand(in, 0, in.operandSize);
    // The memory holds an offset followed by a 16-bit selector; the size here describes the offset
    // alone.
    setMemoryRequiredOperand(in, 1, in.operandSize);
}

void X86Decoder::actionMovd(X86Instruction& in)
{
    decodeModRM(in);
    // Operand code 0 makes the MMX register the destination; any other code makes it the source.
    // The other operand takes the remaining slot, 1 - mmx.
    int mmx = in.operandCode == 0 ? 0 : 1;
    setMmxRegOperand(in, mmx);
    setRmOperand(in, 1 - mmx, 32);
}

void X86Decoder::actionMmx(X86Instruction& in)
{
    decodeModRM(in);
    int mmx = in.operandCode == 0 ? 0 : 1;
    setMmxRegOperand(in, mmx);
    setMmxRmOperand(in, 1 - mmx);
}

// The shifts by an immediate name a register only: x86 raises #UD for a memory operand.
void X86Decoder::actionMmxGroup(X86Instruction& in)
{
    decodeModRM(in);
    setMmxRmOperand(in, 0);
    if (in.mod != 3)
        in.invalid = 1;
    // Read even for a refused memory form, so the length still covers the whole instruction.
    setImmediate8(in, 1);
    continueWithGroup(in);
}
