// Instruction bytes to decoded form: the code-word cache, record dispatch, prefixes, escapes,
// groups, ModRM/SIB, effective addresses and immediates.
#include "interpreter/Sx86/X86Interpreter.h"

#include "errorManager/tamber/ErrorCatalogue.h"
#include "errorManager/tamber/ErrorReporterTamber.h"
#include "irConstructor/Sx86/X86DecodeIds.h"
#include "irConstructor/Sx86/X86DecodeTables.h"
#include "interpreter/Sx86/X86TrapCodes.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/SubjectCodeFetch.h"

#include <signal.h>

namespace {

constexpr uint32_t kMaxInstructionLength = 15;
// An instruction that starts at byte 7 of the first word and runs for 15 bytes ends at byte 21,
// which is in word 2, so three words hold the longest one.
constexpr uint32_t kCodeWords = 3;
constexpr uint32_t kFetchPageMask = 0xFFF;

// The memory clobber also keeps the compiler from moving memory reads across this point, so the
// comparing reads in ensureCodeWords stay behind the first ones.
void instructionSynchronise()
{
    __asm__ volatile("isync" ::: "memory");
}

} // namespace

// Every word up to the one holding `last` is read once per instruction; a word read earlier
// that reads differently now means another thread changed the code under the instruction.
bool X86Interpreter::ensureCodeWords(uint32_t last)
{
    // A failure sticks: once status has changed, each later fetch returns 0 and leaves pc where it
    // is.
    if (status != INTERPRETER_CONTINUE)
        return false;
    uint32_t word = (last - codeBase) >> 3;
    // A byte past the code segment's limit is #GP at the instruction.
    if (last - fetchBase > fetchLimit) {
        // The subtraction is unsigned, so an address below fetchBase wraps to a large offset and
        // is held against the limit too.
        raiseFault(SIGSEGV, kTrapGeneralProtection, kSiKernel, 0);
        status = INTERPRETER_CANNOT_INTERPRET;
        return false;
    }
    // The byte at origPC + 14 is the fifteenth and still allowed; origPC + 15 faults.
    if (last - origPC >= kMaxInstructionLength) {
        // x86 refuses an instruction longer than 15 bytes, whatever its prefixes: #GP.
        raiseFault(SIGSEGV, kTrapGeneralProtection, kSiKernel, 0);
        status = INTERPRETER_CANNOT_INTERPRET;
        return false;
    }
    if (word >= kCodeWords) {
        status = INTERPRETER_CANNOT_INTERPRET;
        return false;
    }
    bool added = false;
    // Words are added in order and without gaps, so codeWordCount alone tells which are held.
    while (codeWordCount <= word) {
        const uint32_t wordAddress = codeBase + 8 * codeWordCount;
        // Words of one page share its permission: the first word and each that starts a page
        // are checked, once per instruction (the first not again when the fast path has).
        const bool check = codeWordCount == 0 ? !firstWordFetchable
                                              : (wordAddress & kFetchPageMask) == 0;
        // The first word may begin before the instruction, so the check uses origPC there and a
        // fault never names an address ahead of it.
        if (check && !mayFetchFrom(wordAddress > origPC ? wordAddress : origPC))
            return false;
        codeWords[codeWordCount] = readCodeU64(wordAddress);
        ++codeWordCount;
        added = true;
    }
    if (added) {
        instructionSynchronise();
        // The newest word is left out, as no word was read after it. With one word held the loop
        // does nothing; with three, words 0 and 1 are read again.
        for (uint32_t w = 0; w + 1 < codeWordCount; ++w)
            if (readCodeU64(codeBase + 8 * w) != codeWords[w])
                restartInstruction();
    }
    return true;
}

// Only kDenied raises the fault; whatever else codeFetchAt answers lets the read go ahead.
bool X86Interpreter::mayFetchFrom(uint32_t address)
{
    if (codeFetchAt(address) != CodeFetch::kDenied)
        return true;
    raiseFault(SIGSEGV, kTrapPageFault, SEGV_ACCERR, address);
    status = INTERPRETER_CANNOT_INTERPRET;
    return false;
}

// Nothing is checked here: the caller must already have the word in the cache. Byte 0 is the low
// end of a word, so offset 10 is word 1 shifted right by 16.
uint8_t X86Interpreter::codeByteAt(uint32_t address)
{
    uint32_t offset = address - codeBase;
    return uint8_t(codeWords[offset >> 3] >> (8 * (offset & 7)));
}

// On failure the result is 0, which a real byte can be as well, so only status tells the two
// apart.
uint8_t X86Interpreter::fetchByte()
{
    // Most bytes lie in a word this instruction has read already: nothing to check again.
    const uint32_t offset = pc - codeBase;
    if (status == INTERPRETER_CONTINUE && (offset >> 3) < codeWordCount &&
        pc - origPC < kMaxInstructionLength && pc - fetchBase <= fetchLimit)
        return codeByteAt(pc++);
    if (!ensureCodeWords(pc))
        return 0;
    return codeByteAt(pc++);
}

uint16_t X86Interpreter::fetchWord()
{
    // Asking for the last byte is enough, because ensureCodeWords loads the words before it as
    // well; a value may straddle two words.
    if (!ensureCodeWords(pc + 1))
        return 0;
    uint16_t value = uint16_t(codeByteAt(pc) | (codeByteAt(pc + 1) << 8));
    pc += 2;
    return value;
}

uint32_t X86Interpreter::fetchDword()
{
    if (!ensureCodeWords(pc + 3))
        return 0;
    // Little-endian: the bytes 78 56 34 12 give 0x12345678.
    uint32_t value = 0;
    for (uint32_t i = 0; i < 4; ++i)
        value |= uint32_t(codeByteAt(pc + i)) << (8 * i);
    pc += 4;
    return value;
}

void X86Interpreter::dispatchRecord(const X86DecodeRecord& record)
{
    // A failed fetch hands on opcode 0, and without this test table entry 0 would be decoded as if
    // it had been read.
    if (status != INTERPRETER_CONTINUE)
        return;
    // These are set before the handler runs, so a handler that dispatches a further record
    // replaces them and the innermost record counts.
    instructionId = record.instructionId;
    subOperation = record.subOperation;
    flagsKind = record.flagsKind;
    DecodeHandler decode = operandDecodeTable[record.action];
    if (decode == nullptr)
        status = INTERPRETER_CANNOT_INTERPRET;
    else
        (this->*decode)(record.operandCode);
}

void X86Interpreter::decodeNextOpcode()
{
    opcode = fetchByte();
    dispatchRecord(oneByteOpcodeTable[opcode]);
}

// The index is not checked; the caller must keep n inside the table.
void X86Interpreter::dispatchOperandEntry(const X86DecodeRecord* table, unsigned n)
{
    dispatchRecord(table[n]);
}

void X86Interpreter::dispatchX87RegisterForm(const X86DecodeRecord* list, unsigned count,
                                             uint8_t modrmByte)
{
    // The scan does not stop at a match, so if several entries match, the last one decides.
    for (unsigned i = 0; i < count && status == INTERPRETER_CONTINUE; ++i) {
        X87RegisterFormRecord record = asX87RegisterForm(list[i]);
        if (!record.matches(modrmByte))
            continue;
        instructionId = record.instructionId;
        subOperation = record.subOperation;
        flagsKind = record.flagsKind;
        if (record.coversRange()) {
            // For a ModRM byte ending in 3, operand 0 is ST(0) and operand 1 is ST(3); the
            // reversed form swaps them.
            unsigned o = record.reversed() ? 1 : 0;
            setStackOperand(o, 0);
            setStackOperand(1 - o, modrmByte & 7);
        } else {
            DecodeHandler decode = operandDecodeTable[record.action];
            if (decode == nullptr)
                status = INTERPRETER_CANNOT_INTERPRET;
            else
                (this->*decode)(0);
        }
    }
}

// ST(i) counts from the top of the stack and wraps at 8: with top 6, ST(3) is register 1.
RegisterID X86Interpreter::stackRegisterSlot(unsigned i) const
{
    unsigned top = unsigned(tag >> kTagTopShift) & 7;
    return x87RegisterId((top + i) & 7);
}

void X86Interpreter::setStackOperand(unsigned k, unsigned i)
{
    setOperand(k, stackRegisterSlot(i), OPERAND_REGISTER, 52);
    // The operand holds the register as resolved against the current top; the stack-relative
    // number is kept beside it.
    stIndex[k] = uint8_t(i);
}

// Operands that share the ModRM byte may each call this; modrmDone makes sure it is consumed once.
// It must run before any displacement or immediate is fetched, since those bytes follow.
void X86Interpreter::fetchModRM()
{
    if (modrmDone)
        return;
    modrm = fetchByte();
    mod = modrm >> 6;
    reg = (modrm >> 3) & 7;
    rm = modrm & 7;
    modrmDone = 1;
    // 16-bit addressing has no SIB byte: r/m 4 names SI.
    if (rm == 4 && mod != 3 && addressSize == 32) {
        sib = fetchByte();
        scale = sib >> 6;
        index = (sib >> 3) & 7;
        base = sib & 7;
        sibDone = 1;
    }
}

RegisterID X86Interpreter::registerForSize(unsigned code, uint8_t size)
{
    // The size selects the bank of ids: 32 & 24 is 0, giving 0-7; size 8 gives 8-15 and size 16
    // gives 16-23.
    return RegisterID((size & 24) | (code & 7));
}

void X86Interpreter::setOperand(unsigned k, uint32_t value, uint32_t kind, uint8_t size)
{
    operands[k].value = value;
    operands[k].kind = kind;
    operands[k].size = size;
}

void X86Interpreter::setRegisterOperand(unsigned k, unsigned code, uint8_t size)
{
    // Without the prefix, code is already the full register id; with it, only its low three bits
    // are kept and the bank follows from size.
    uint32_t id = operandSizePrefix ? registerForSize(code, size) : code;
    setOperand(k, id, OPERAND_REGISTER, size);
}

// The operand's size must be set before this call, since it picks the register bank.
void X86Interpreter::decodeRegOperand(unsigned k)
{
    fetchModRM();
    setOperand(k, registerForSize(reg, operands[k].size), OPERAND_REGISTER, operands[k].size);
}

void X86Interpreter::decodeRMOperand(unsigned k)
{
    fetchModRM();
    if (mod == 3)
        setOperand(k, registerForSize(rm, operands[k].size), OPERAND_REGISTER, operands[k].size);
    else
        setOperand(k, buildEffectiveAddress(), OPERAND_ADDRESS, operands[k].size);
}

void X86Interpreter::decodeSRegOperand(unsigned k)
{
    fetchModRM();
    if (reg >= 6)
        illegalInstruction();
    // Relies on the ids from REG_ES on following the encoding order ES, CS, SS, DS, FS, GS.
    setOperand(k, REG_ES + reg, OPERAND_REGISTER, 16);
}

// Returns the offset alone; the segment is only chosen here, not added. Any displacement is
// consumed, so immediates must be fetched afterwards.
uint32_t X86Interpreter::buildEffectiveAddress()
{
    if (addressSize != 32)
        return build16BitEffectiveAddress();
    fetchModRM();
    uint32_t address;
    if (mod == 0 && rm == 5) {
        fetchDisplacement32();
        return displacement;
    }
    if (rm == 4) {
        // Index 4 would be ESP, which cannot be an index and means none. A scale of 2 multiplies
        // the index by 4.
        uint32_t indexPart = index == 4 ? 0 : readRegister(RegisterID(index)) << scale;
        uint32_t basePart;
        // Here a 32-bit displacement takes the place of EBP. As mod is 0, no second one is fetched
        // below.
        if (base == 5 && mod == 0) {
            fetchDisplacement32();
            basePart = displacement;
        } else {
            basePart = readRegister(RegisterID(base));
        }
        // A base of ESP or EBP defaults to the stack segment; EBP as an index does not, and an
        // override prefix wins.
        if ((base == 4 || (base == 5 && mod != 0)) && !segmentOverride)
            segment = REG_SS;
        address = indexPart + basePart;
    } else {
        address = readRegister(RegisterID(rm));
        if (rm == 5 && !segmentOverride)
            segment = REG_SS;
    }
    if (mod == 1) {
        // The displacement is sign-extended and the sum wraps at 32 bits, so the byte 0xFC
        // subtracts 4.
        fetchDisplacement8();
        address += displacement;
    } else if (mod == 2) {
        fetchDisplacement32();
        address += displacement;
    }
    return address;
}

// The 16-bit forms (address-size prefix): a base of BX or BP and an index of SI or DI, a
// 16-bit displacement, the sum cut to 16 bits; BP's forms address the stack segment.
uint32_t X86Interpreter::build16BitEffectiveAddress()
{
    // SP never takes part: it marks "none".
    constexpr RegisterID kNone = REG_SP;
    static const RegisterID kBase[8] = {REG_BX, REG_BX, REG_BP, REG_BP,
                                        kNone, kNone, REG_BP, REG_BX};
    static const RegisterID kIndex[8] = {REG_SI, REG_DI, REG_SI, REG_DI,
                                         REG_SI, REG_DI, kNone, kNone};
    fetchModRM();
    // This encoding is a bare displacement instead of BP, so the segment is left alone.
    if (mod == 0 && rm == 6) {
        fetchDisplacement16();
        return displacement & 0xFFFF;
    }
    uint32_t address = 0;
    if (kBase[rm] != kNone)
        address += readRegister(kBase[rm]);
    if (kIndex[rm] != kNone)
        address += readRegister(kIndex[rm]);
    if (kBase[rm] == REG_BP && !segmentOverride)
        segment = REG_SS;
    if (mod == 1) {
        fetchDisplacement8();
        address += displacement;
    } else if (mod == 2) {
        fetchDisplacement16();
        address += displacement;
    }
    // Carries out of bit 15 are dropped: BX 0xFFFF plus SI 2 addresses offset 1.
    return address & 0xFFFF;
}

void X86Interpreter::operandX(unsigned k, uint8_t size)
{
    // The value is the id of the register that holds the address, not the address itself; the kind
    // tells them apart.
    setOperand(k, REG_ESI, OPERAND_STRING_SOURCE, size);
}

void X86Interpreter::operandY(unsigned k, uint8_t size)
{
    setOperand(k, REG_EDI, OPERAND_STRING_DESTINATION, size);
}

void X86Interpreter::fetchImmediate8(unsigned k)
{
    setOperand(k, fetchByte(), OPERAND_IMMEDIATE, 8);
}

void X86Interpreter::fetchSignExtendedImmediate8(unsigned k)
{
    // The value is widened to 32 bits although the size stays 8: 0xFF becomes 0xFFFFFFFF.
    setOperand(k, uint32_t(int32_t(int8_t(fetchByte()))), OPERAND_IMMEDIATE, 8);
}

void X86Interpreter::fetchImmediate16(unsigned k)
{
    // Sign-extended too, so 0x8000 is held as 0xFFFF8000 and a 16-bit user must look at the low
    // half only.
    setOperand(k, uint32_t(int32_t(int16_t(fetchWord()))), OPERAND_IMMEDIATE, 16);
}

void X86Interpreter::fetchImmediate32(unsigned k)
{
    setOperand(k, fetchDword(), OPERAND_IMMEDIATE, 32);
}

void X86Interpreter::fetchDisplacement8()
{
    displacement = uint32_t(int32_t(int8_t(fetchByte())));
    hasDisplacement = 1;
}

void X86Interpreter::fetchDisplacement16()
{
    displacement = uint32_t(int32_t(int16_t(fetchWord())));
    hasDisplacement = 1;
}

void X86Interpreter::fetchDisplacement32()
{
    displacement = fetchDword();
    hasDisplacement = 1;
}

void X86Interpreter::fetchDirectAddress(unsigned k, uint8_t size)
{
    // The width of the offset follows the address size; the size argument describes the data it
    // points to.
    uint32_t offset = addressSize == 16 ? fetchWord() : fetchDword();
    setOperand(k, offset, OPERAND_ADDRESS, size);
}

// Callers such as decodeSRegOperand go straight on after this call and rely on it not returning.
void X86Interpreter::illegalInstruction()
{
    raiseFault(SIGILL, 6, ILL_ILLOPN, origPC);
    ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                                     "%s: returned from raiseSubjectSignal.\n",
                                     "void X86Interpreter::illegalInstruction()");
    __builtin_unreachable();
}
