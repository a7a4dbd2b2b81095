// The interpreter of generated PowerPC code: steps the saved context of a thread that a signal
// interrupted, one instruction at a time, until its caller finds the thread at a point where the
// exact x86 state can be rebuilt.
#ifndef HELIART_TARGETINTERPRETER_PPCTARGETINTERPRETER_H
#define HELIART_TARGETINTERPRETER_PPCTARGETINTERPRETER_H

#include "subjectMachineStateManager/exceptions/common/TargetInterpreter.h"
#include "targetInterpreter/PPCDecoder.h"
#include "targetInterpreter/PPCDecoderVisitor.h"

#include <stddef.h>
#include <stdint.h>

// The subject access check of memory-consistency mode 3 (the x86 interpreter's floor owns it);
// start-up fills it. Null: every address is used as it is.
using TargetAccessCheck = uint64_t (*)(TargetInterpreterAccessState* state, int accessKind,
                                       uint64_t hostAddress, uint8_t* sharedCopy,
                                       uint32_t registerIndex);
extern TargetAccessCheck targetAccessCheck;

class PPCTargetInterpreter : public TargetInterpreter, public PPCDecoderVisitor {
public:
    using Insn = PPCTargetInterpreterInstruction;

    // On the heap, for callers outside a signal handler.
    static PPCTargetInterpreter* create();
    // In the caller's storage (at least sizeof(PPCTargetInterpreter) bytes, suitably aligned):
    // the signal path may have interrupted malloc, so it keeps the object on its own stack.
    static PPCTargetInterpreter* createIn(void* storage, size_t size);

    ~PPCTargetInterpreter() override {}

    void step(ThreadContext* thread, ExceptionState* context) override;
    // Steps until the first stop; nothing calls it on the signal path.
    void run(ThreadContext* thread, ExceptionState* context) override;
    uint32_t getStopType() override { return stopType_; }
    void setRecordList(TargetAccessRecordList* list) override { recordList_ = list; }

    virtual void decodeUnimplemented(Insn i);

    // Integer arithmetic (PPCIntegerOps.cpp).
    void decodeAddi(Insn i);
    void decodeAddis(Insn i);
    void decodeAddic(Insn i);
    void decodeAddicDot(Insn i);
    void decodeSubfic(Insn i);
    void decodeMulli(Insn i);
    void decodeAdd(Insn i);
    void decodeAddc(Insn i);
    void decodeAdde(Insn i);
    void decodeAddme(Insn i);
    void decodeAddze(Insn i);
    void decodeSubf(Insn i);
    void decodeSubfc(Insn i);
    void decodeSubfe(Insn i);
    void decodeSubfme(Insn i);
    void decodeSubfze(Insn i);
    void decodeNeg(Insn i);
    void decodeMullw(Insn i);
    void decodeMulld(Insn i);
    void decodeMulldo(Insn i);
    void decodeMulhw(Insn i);
    void decodeMulhwu(Insn i);
    void decodeMulhd(Insn i);
    void decodeMulhdu(Insn i);
    void decodeDivw(Insn i);
    void decodeDivwu(Insn i);
    void decodeDivd(Insn i);
    void decodeDivdo(Insn i);
    void decodeDivdu(Insn i);
    void decodeDivduo(Insn i);

    // Logical, rotate, shift and compare (PPCLogicalOps.cpp).
    void decodeAnd(Insn i);
    void decodeAndc(Insn i);
    void decodeOr(Insn i);
    void decodeOrc(Insn i);
    void decodeXor(Insn i);
    void decodeNand(Insn i);
    void decodeNor(Insn i);
    void decodeEqv(Insn i);
    void decodeAndiDot(Insn i);
    void decodeAndisDot(Insn i);
    void decodeOri(Insn i);
    void decodeOris(Insn i);
    void decodeXori(Insn i);
    void decodeXoris(Insn i);
    void decodeExtsb(Insn i);
    void decodeExtsh(Insn i);
    void decodeExtsw(Insn i);
    void decodeCntlzw(Insn i);
    void decodeCntlzd(Insn i);
    void decodePopcntb(Insn i);
    void decodeRlwinm(Insn i);
    void decodeRlwnm(Insn i);
    void decodeRlwimi(Insn i);
    void decodeSlw(Insn i);
    void decodeSrw(Insn i);
    void decodeSraw(Insn i);
    void decodeSrawi(Insn i);
    void decodeSld(Insn i);
    void decodeSrd(Insn i);
    void decodeSrad(Insn i);
    void decodeSradi(Insn i);
    void decodeRldicl(Insn i);
    void decodeRldicr(Insn i);
    void decodeRldic(Insn i);
    void decodeRldimi(Insn i);
    void decodeRldcl(Insn i);
    void decodeRldcr(Insn i);
    void decodeCmp(Insn i);
    void decodeCmpi(Insn i);
    void decodeCmpl(Insn i);
    void decodeCmpli(Insn i);

    // Condition register, branches, special registers and system (PPCControlOps.cpp).
    void decodeCrand(Insn i);
    void decodeCrandc(Insn i);
    void decodeCror(Insn i);
    void decodeCrorc(Insn i);
    void decodeCrxor(Insn i);
    void decodeCrnand(Insn i);
    void decodeCrnor(Insn i);
    void decodeCreqv(Insn i);
    void decodeMcrf(Insn i);
    void decodeMcrxr(Insn i);
    void decodeMtcrf(Insn i);
    void decodeMfcr(Insn i);
    void decodeB(Insn i);
    void decodeBc(Insn i);
    void decodeBclr(Insn i);
    void decodeBcctr(Insn i);
    void decodeMtspr(Insn i);
    void decodeMfspr(Insn i);
    void decodeMftb(Insn i);
    void decodeSc(Insn i);
    void decodeDcbf(Insn i);
    void decodeDcbst(Insn i);
    void decodeDcbt(Insn i);
    void decodeDcbtst(Insn i);
    void decodeDcbz(Insn i);
    void decodeIcbi(Insn i);
    void decodeSync(Insn i);
    void decodeIsync(Insn i);

    // Loads and stores (PPCLoadStoreOps.cpp).
#define PPC_ACCESS(Name, kind, size, form, update, indexed) void decode##Name(Insn i);
#include "targetInterpreter/PPCInterpretedAccesses.def"
#undef PPC_ACCESS
    void decodeLmw(Insn i);
    void decodeStmw(Insn i);
    void decodeLwarx(Insn i);
    void decodeLdarx(Insn i);
    void decodeStwcxDot(Insn i);
    void decodeStdcxDot(Insn i);

    // Floating point (PPCFloatOps.cpp).
#define PPC_HOST_FLOAT(Name, mnemonic, form) void decode##Name(Insn i);
#include "targetInterpreter/PPCHostFloatOps.def"
#undef PPC_HOST_FLOAT
    void decodeFcmpu(Insn i);
    void decodeFcmpo(Insn i);
    void decodeMffs(Insn i);
    void decodeMtfsf(Insn i);
    void decodeMtfsfi(Insn i);
    void decodeMtfsb0(Insn i);
    void decodeMtfsb1(Insn i);
    void decodeMcrfs(Insn i);

    // Memory accessors of the loads and stores: split at pages, checked, big-endian.
    uint8_t readMemory8(uint64_t address, uint32_t indexRegister);
    uint64_t readMemory16(uint64_t address, uint32_t indexRegister);
    uint64_t readMemory16Signed(uint64_t address, uint32_t indexRegister);
    uint64_t readMemory32(uint64_t address, uint32_t indexRegister);
    uint64_t readMemory32Signed(uint64_t address, uint32_t indexRegister);
    uint64_t readMemory64(uint64_t address, uint32_t indexRegister);
    void writeMemory8(uint64_t address, uint32_t indexRegister, uint8_t value);
    void writeMemory16(uint64_t address, uint32_t indexRegister, uint64_t value);
    void writeMemory32(uint64_t address, uint32_t indexRegister, uint64_t value);
    void writeMemory64(uint64_t address, uint32_t indexRegister, uint64_t value);

private:
    PPCTargetInterpreter();

    // Register state in the saved context.
    uint64_t& gpr(uint32_t n) { return machineContext_->uc_mcontext.gp_regs[n]; }
    uint64_t& nip() { return machineContext_->uc_mcontext.gp_regs[32]; }
    uint64_t& msr() { return machineContext_->uc_mcontext.gp_regs[33]; }
    uint64_t& ctr() { return machineContext_->uc_mcontext.gp_regs[35]; }
    uint64_t& lr() { return machineContext_->uc_mcontext.gp_regs[36]; }
    uint64_t& xer() { return machineContext_->uc_mcontext.gp_regs[37]; }
    uint64_t& ccr() { return machineContext_->uc_mcontext.gp_regs[38]; }
    uint64_t fprBits(uint32_t n) const;
    void setFprBits(uint32_t n, uint64_t bits);
    uint32_t fpscr() const { return uint32_t(fprBits(32)); }
    void setFpscr(uint32_t value) { setFprBits(32, value); }
    uint64_t raOrZero(Insn i) { return i.rA() == 0 ? 0 : gpr(i.rA()); }

    // Condition register: field n is bits 31-4n .. 28-4n; bit n is bit 31-n.
    uint32_t crField(uint32_t field) const;
    void setCrField(uint32_t field, uint32_t value);
    bool crBit(uint32_t bit) const;
    void setCrBit(uint32_t bit, bool value);
    void setCrCompare(uint32_t field, int order);   // order <0, 0, >0: LT, EQ, GT, plus SO
    void recordCr0(uint64_t result);                // CR0 from the 64-bit result, SO from XER
    // CA, and OV with SO when the instruction has OE set.
    void setCarry(bool carry);
    void setOverflow(bool overflow);
    // Takes CA (when asked) and OV with SO (OE forms) from a host XER; CR0 for Rc forms.
    void takeHostFlags(Insn i, uint64_t hostXer, bool carrying);

    // Logical forms: RA := value, CR0 when Rc.
    void writeLogical(Insn i, uint64_t value);
    void writeWordResult(Insn i, uint64_t value);
    void rotateDoubleword(Insn i, uint32_t shift, uint64_t mask, bool insert);
    void crLogical(Insn i, bool (*op)(bool, bool));
    void branchTo(uint64_t target);
    bool branchConditionHolds(Insn i, bool decrementCounter);
    void systemCall();
    // A word the stepper cannot carry out: the step stops before it, nothing changed.
    [[noreturn]] void unknownWordStop();

    // The memory access path: page splits, the subject access check, barriers.
    uint64_t checkedAddress(uint64_t address, bool write, uint32_t indexRegister, bool* barrier);
    void guardSubjectPage(uint64_t address, bool write);
    void guardBacking(uint64_t at);
    [[noreturn]] void stop(uint32_t type);
    uint64_t readSplit(uint64_t address, uint32_t size, uint32_t indexRegister);
    void writeSplit(uint64_t address, uint32_t size, uint32_t indexRegister, uint64_t value);
    void reserveStop();
    void accessMemory(Insn i, uint32_t kind, uint32_t size, uint32_t form, bool update,
                      bool indexed);

    // Float helpers.
    void recordCr1(Insn i, uint32_t hostCr);
    // The other forms of mffs's extended opcode; false for mffs itself.
    bool moveFromFpscrForm(Insn i);
    void replaceFpscr(Insn i, uint32_t value);

    ExceptionState* machineContext_;
    PPCDecoder<PPCTargetInterpreter> decoder_;
    uint8_t instructionBuffer_[4];  // kept in the object: a step allocates nothing
    uint32_t instructionLength_;
    uint8_t pcWritten_;
    uint8_t littleEndian_;
    ThreadContext* threadContext_;
    TargetAccessRecordList* recordList_;
    uint32_t stopType_;
    sigjmp_buf stopPoint_;
    TargetInterpreterAccessState access_;
};

#endif
