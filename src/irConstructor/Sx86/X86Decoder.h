// Table-driven x86 decoder: runs the chain of decode records and actions over subject code
// and fills an X86Instruction with its operands (addresses stay as ModRM/SIB fields).
#ifndef HELIART_IRCONSTRUCTOR_SX86_X86DECODER_H
#define HELIART_IRCONSTRUCTOR_SX86_X86DECODER_H

#include "irConstructor/Sx86/SubjectCodeReader.h"
#include "irConstructor/Sx86/X86DecodeHooks.h"
#include "irConstructor/Sx86/X86DecodeRecord.h"
#include "irConstructor/Sx86/X86Instruction.h"

// Turns the bytes of one x86 instruction at a time into an X86Instruction that the caller
// supplies. Operand patterns are handled by actions of one common signature, so that a table of
// member pointers can select them, with builders for single operands and fetch helpers for the
// bytes beneath. Progress is kept partly in the instruction (length, fault) and partly in the
// decoder (read-ahead buffer, address flag), so one decoder cannot work on two instructions at
// once. The reader and hooks are held by reference and must outlive the decoder.
class X86Decoder {
public:
    X86Decoder(SubjectCodeReader& reader, X86DecodeHooks& hooks) : reader_(reader), hooks_(hooks) {}

    // Decodes the instruction at address. defaultSize16 gives 16-bit operand and address size.
    void decode(X86Instruction& in, uint32_t address, bool defaultSize16, bool recordRawBytes);

    // Static, so it has no access to the read-ahead state or the address flag; those members have
    // to be reset separately before another instruction is decoded.
    static void startInstruction(X86Instruction& in, uint32_t address, bool defaultSize16,
                                 bool recordRawBytes);
    // True when a LOCK prefix is allowed on the decoded instruction.
    static bool lockAllowed(const X86Instruction& in);

private:
    using Action = void (X86Decoder::*)(X86Instruction&);
    // The entries are pointers to non-static members, so a call needs an object, as in
    // (this->*kActions[i])(in). The bound is left open here, so code that sees just this
    // declaration cannot take sizeof the table.
    static const Action kActions[];

    void applyRecord(X86Instruction& in, const X86DecodeRecord& record);
    void finish(X86Instruction& in);

    // Fetching; after a fault every fetch gives 0 and reads nothing.
    uint8_t fetchByte(X86Instruction& in)
    {
        // The length decoded so far doubles as the index of the next byte in ahead_.
        const uint32_t n = in.length;
        // The fault test is needed even while buffered bytes remain, since the fast path would
        // otherwise go on consuming them after a fault. With aheadCount_ at 0 the first fetch
        // takes the slower call.
        if (n >= aheadCount_ || in.decodeFault != X86F_NONE)
            return fetchByteAhead(in);
        const uint8_t byte = ahead_[n];
        if (in.recordRawBytes)
            in.rawBytes[n] = byte;
        // Advancing the length is what consumes the byte: with n = 2 and aheadCount_ = 8,
        // ahead_[2] is returned and the length becomes 3.
        in.length = uint8_t(n + 1);
        return byte;
    }
    uint8_t fetchByteAhead(X86Instruction& in);
    bool fillAhead(const X86Instruction& in);
    // x86 stores multi-byte values low byte first, so the bytes 34 12 stand for 0x1234.
    uint16_t fetch16(X86Instruction& in);
    uint32_t fetch32(X86Instruction& in);
    void continueWithNextByte(X86Instruction& in);

    void decodeModRM(X86Instruction& in);
    // In x86 encoding the SIB byte and displacement stand between ModRM and any immediate, so they
    // must be consumed before an immediate is fetched, and just once. In C7 44 24 04 01 00 00 00
    // the SIB is 24, the displacement 04 and the immediate 1.
    void decodeAddressBytes(X86Instruction& in);

    // Operand builders.
    static uint32_t generalRegister(uint8_t size, unsigned n) { return (size & 24u) | n; }
    // The register number passed here already includes the size bits that generalRegister adds,
    // unlike the bare 0 to 7 of an encoding field.
    void setRegisterOperand(X86Instruction& in, int i, uint32_t reg, uint8_t size);
    void setRegOperand(X86Instruction& in, int i, uint8_t size);
    void setRmOperand(X86Instruction& in, int i, uint8_t size);
    void setMemoryRequiredOperand(X86Instruction& in, int i, uint8_t size);
    void setMmxRegOperand(X86Instruction& in, int i);
    void setMmxRmOperand(X86Instruction& in, int i);
    void setImmediate(X86Instruction& in, int i, uint8_t size, uint32_t value);
    void setImmediate8(X86Instruction& in, int i);
    // Immediates are passed on as uint32_t, so a sign-extended byte has to be widened first: F0
    // becomes 0xFFFFFFF0 for a 32-bit operand, not 0xF0.
    void setImmediate8Signed(X86Instruction& in, int i);
    void setImmediate16(X86Instruction& in, int i);
    void setImmediateV(X86Instruction& in, int i);
    void setImplicitRegister(X86Instruction& in, int i, uint8_t size);
    void setStringOperand(X86Instruction& in, int i, uint32_t kind, uint8_t size);
    void setDirectOffset(X86Instruction& in, int i, uint8_t size);
    void setX87Register(X86Instruction& in, int i, unsigned stackIndex);
    void setX87MemoryOperands(X86Instruction& in);
    // x86 counts the displacement from the end of the instruction, so the full length must be
    // known first. Unsigned wraparound covers backward branches: 0xFFFFFFFE added to an end
    // address of 0x1002 gives 0x1000.
    void setRelative(X86Instruction& in, uint32_t displacement);
    void setRelative8(X86Instruction& in);
    void setRelativeV(X86Instruction& in);
    void continueWithGroup(X86Instruction& in);
    void matchX87RegisterForm(X86Instruction& in, unsigned escapeIndex);

    // Actions, one per operand pattern.
    void actionNone(X86Instruction&) {}
    void actionUnimplemented(X86Instruction& in);
    void actionLock(X86Instruction& in);
    void actionRepeat(X86Instruction& in);
    void actionSegment(X86Instruction& in);
    void actionOperandSize(X86Instruction& in);
    void actionAddressSize(X86Instruction& in);
    void actionGroup(X86Instruction& in);
    // In this x86 opcode group the TEST forms carry an immediate while NOT, NEG, MUL and DIV do
    // not, so the reg field of ModRM decides how many bytes follow.
    void actionTestImmediate(X86Instruction& in);
    void actionGroupEbIb(X86Instruction& in);
    void actionGroupEbCl(X86Instruction& in);
    void actionGroupEvCl(X86Instruction& in);
    void actionGroupEvIv(X86Instruction& in);
    void actionGroupEvIb(X86Instruction& in);
    void actionGroupEb(X86Instruction& in);
    void actionGroupEv(X86Instruction& in);
    void actionGroupEb1(X86Instruction& in);
    void actionGroupEv1(X86Instruction& in);
    void actionX87Escape(X86Instruction& in);
    void actionTwoByteEscape(X86Instruction& in);
    void actionEb(X86Instruction& in);
    void actionEvMemory(X86Instruction& in);
    void actionEbGb(X86Instruction& in);
    void actionEvGv(X86Instruction& in);
    void actionGbEb(X86Instruction& in);
    void actionGvEv(X86Instruction& in);
    void actionImulThree(X86Instruction& in);
    void actionRegisterCode(X86Instruction& in);
    void actionByteRegisterCode(X86Instruction& in);
    void actionWordRegisterCode(X86Instruction& in);
    void actionByteRegisterIb(X86Instruction& in);
    void actionRegisterIb(X86Instruction& in);
    void actionRegisterIv(X86Instruction& in);
    void actionEwGw(X86Instruction& in);
    void actionBound(X86Instruction& in);
    void actionEbOne(X86Instruction& in);
    void actionEvOne(X86Instruction& in);
    void actionIb(X86Instruction& in);
    void actionIv(X86Instruction& in);
    void actionIw(X86Instruction& in);
    void actionEwSw(X86Instruction& in);
    void actionSwEw(X86Instruction& in);
    void actionLea(X86Instruction& in);
    void actionEv(X86Instruction& in);
    void actionEw(X86Instruction& in);
    // ENTER has two immediates, a 16-bit frame size followed by an 8-bit nesting level: C8 10 00
    // 01 means a size of 16 and level 1.
    void actionEnter(X86Instruction& in);
    void actionOutAlIb(X86Instruction& in);
    void actionOutEaxIb(X86Instruction& in);
    // The offset in this x86 form is as wide as the address size, not the operand size, so even a
    // byte move can carry a four-byte offset.
    void actionAlOb(X86Instruction& in);
    void actionEaxOv(X86Instruction& in);
    void actionObAl(X86Instruction& in);
    void actionAamAad(X86Instruction& in);
    void actionOvEax(X86Instruction& in);
    void actionRel8(X86Instruction& in);
    void actionRelV(X86Instruction& in);
    // A far pointer is encoded with its offset first, two or four bytes by operand size, and then
    // a 16-bit selector.
    void actionFarPointer(X86Instruction& in);
    void actionX87Memory(X86Instruction& in);
    void actionGvEb(X86Instruction& in);
    void actionGvEw(X86Instruction& in);
    void actionCmpsByte(X86Instruction& in);
    void actionCmps(X86Instruction& in);
    void actionLods(X86Instruction& in);
    void actionScasByte(X86Instruction& in);
    void actionLodsByte(X86Instruction& in);
    void actionStosByte(X86Instruction& in);
    void actionStos(X86Instruction& in);
    void actionXchgEax(X86Instruction& in);
    void actionAccumulator(X86Instruction& in);
    void actionScas(X86Instruction& in);
    void actionMovsByte(X86Instruction& in);
    void actionMovs(X86Instruction& in);
    void actionIbSigned(X86Instruction& in);
    void actionDoubleShiftIb(X86Instruction& in);
    void actionDoubleShiftCl(X86Instruction& in);
    void actionIncDecRegister(X86Instruction& in);
    void actionCmpxchgByte(X86Instruction& in);
    void actionCmpxchg(X86Instruction& in);
    void actionX87St0St1(X86Instruction& in);
    void actionX87St0St0(X86Instruction& in);
    void actionX87St0Zero(X86Instruction& in);
    void actionFarLoad(X86Instruction& in);
    void actionMovd(X86Instruction& in);
    void actionMmx(X86Instruction& in);
    void actionMmxGroup(X86Instruction& in);

    SubjectCodeReader& reader_;
    X86DecodeHooks& hooks_;
    // Belongs to the current instruction; a value left over from the previous one would misplace
    // the bytes fetched after ModRM.
    bool addressBytesDone_ = false;

    // The instruction's bytes read ahead, a few at a time: the page check and host address of
    // the reader cost more than the decoding of a byte.
    static constexpr uint32_t kAheadChunk = 8;
    // Indexed from the start of the instruction, not by address. The fast path compares just the
    // length with aheadCount_, so a count kept from an earlier instruction would hand out that
    // instruction's bytes.
    uint8_t ahead_[kX86MaxInstructionLength] = {};
    uint32_t aheadCount_ = 0;
    // Kept apart from decodeFault because fetchByte still serves the bytes buffered before the
    // stop; an instruction that ends within them does not need the unreachable byte.
    bool aheadStopped_ = false; // the byte after the last one read ahead cannot be fetched
};

#endif
