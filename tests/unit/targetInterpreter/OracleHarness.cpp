/*
 * Prepares one instruction word for two ways of running it and carries the registers in and out.
 * The constructor copies the assembled stub into mapped memory once; runNative then patches the
 * copy's slot and calls it, while step places the word apart from the stub and hands the
 * interpreter a signal-style context. toContext and fromContext are the two halves of that
 * conversion, so their register indexes must agree.
 */
#include "OracleHarness.h"

#include "targetInterpreter/PPCTargetInterpreter.h"

#include <gtest/gtest.h>

#include <string.h>

extern "C" {
// Array declarations make each name the address of its label; a plain uint32_t would read the word
// stored there.
extern const uint32_t oracleStubStart[], oracleStubSlot[], oracleStubEnd[];
extern const uint32_t oracleIntegerRows[], oracleIntegerRowsEnd[];
extern const uint32_t oracleFloatRows[], oracleFloatRowsEnd[];
extern const uint32_t oracleMemoryRows[], oracleMemoryRowsEnd[];
extern const uint32_t oracleBranchRows[], oracleBranchRowsEnd[];
extern const uint32_t oracleFallThroughMarker[];
extern const uint32_t oracleSetNonIeeeRow[];
extern const uint32_t oracleDecodeOnlyRows[], oracleDecodeOnlyRowsEnd[];
}

namespace {

std::vector<uint32_t> rowsBetween(const uint32_t* first, const uint32_t* end)
{
    return std::vector<uint32_t>(first, end);
}

} // namespace

std::vector<uint32_t> integerRows()
{
    return rowsBetween(oracleIntegerRows, oracleIntegerRowsEnd);
}

std::vector<uint32_t> floatRows()
{
    return rowsBetween(oracleFloatRows, oracleFloatRowsEnd);
}

std::vector<uint32_t> memoryRows()
{
    return rowsBetween(oracleMemoryRows, oracleMemoryRowsEnd);
}

std::vector<uint32_t> branchRows()
{
    return rowsBetween(oracleBranchRows, oracleBranchRowsEnd);
}

uint32_t setNonIeeeWord()
{
    return oracleSetNonIeeeRow[0];
}

std::vector<uint32_t> decodeOnlyRows()
{
    return rowsBetween(oracleDecodeOnlyRows, oracleDecodeOnlyRowsEnd);
}

OracleHarness::OracleHarness()
{
    EXPECT_TRUE(code_.map(65536));
    stub_ = code_.append(oracleStubStart, size_t(oracleStubEnd - oracleStubStart));
    // The offset counts words: a slot 20 words into the assembled stub lies 20 words, or 80 bytes,
    // into the copy.
    slot_ = stub_ + (oracleStubSlot - oracleStubStart);
    const uint32_t nop = 0x60000000;
    stepWord_ = code_.append(&nop, 1);
    code_.flush();
}

void OracleHarness::runNative(uint32_t word, OracleRegisters* regs, bool countFallThrough)
{
    slot_[0] = word;
    // Both words are rewritten on every run, so a marker from an earlier run cannot stay behind.
    slot_[1] = countFallThrough ? oracleFallThroughMarker[0] : 0x60000000;  // or a nop
    // Without this flush the processor could still execute the slot's previous instructions.
    flushInstructionCache(slot_, slot_ + 2);
    FunctionDescriptor descriptor = ExecutableMemory::descriptorFor(stub_);
    callableFrom<void (*)(OracleRegisters*)>(&descriptor)(regs);
}

void OracleHarness::toContext(const OracleRegisters& regs, ExceptionState* context)
{
    // Zeroing first leaves NIP and MSR at 0; step fills them in afterwards.
    memset(context, 0, sizeof *context);
    for (int n = 0; n < 32; ++n)
        context->uc_mcontext.gp_regs[n] = regs.gpr[n];
    // Linux's powerpc order: 35 is CTR, 36 LR, 37 XER and 38 CR.
    context->uc_mcontext.gp_regs[38] = regs.cr;
    context->uc_mcontext.gp_regs[37] = regs.xer;
    context->uc_mcontext.gp_regs[35] = regs.ctr;
    context->uc_mcontext.gp_regs[36] = regs.lr;
    // Copied as bytes, so NaN patterns and integer images survive unconverted.
    memcpy(context->uc_mcontext.fp_regs, regs.fpr, sizeof regs.fpr);
    memcpy(&context->uc_mcontext.fp_regs[32], &regs.fpscr, sizeof regs.fpscr);
}

void OracleHarness::fromContext(const ExceptionState& context, OracleRegisters* regs)
{
    for (int n = 0; n < 32; ++n)
        regs->gpr[n] = context.uc_mcontext.gp_regs[n];
    regs->cr = context.uc_mcontext.gp_regs[38];
    regs->xer = context.uc_mcontext.gp_regs[37];
    regs->ctr = context.uc_mcontext.gp_regs[35];
    regs->lr = context.uc_mcontext.gp_regs[36];
    memcpy(regs->fpr, context.uc_mcontext.fp_regs, sizeof regs->fpr);
    memcpy(&regs->fpscr, &context.uc_mcontext.fp_regs[32], sizeof regs->fpscr);
}

uint32_t OracleHarness::step(uint32_t word, OracleRegisters* regs, bool littleEndian)
{
    *stepWord_ = littleEndian ? __builtin_bswap32(word) : word;
    ExceptionState context;
    toContext(*regs, &context);
    const uint64_t at = reinterpret_cast<uint64_t>(stepWord_);
    // The interpreter gets no word as an argument, only this address in NIP.
    context.uc_mcontext.gp_regs[32] = at;
    context.uc_mcontext.gp_regs[33] = littleEndian ? 1 : 0;
    alignas(16) unsigned char storage[kTargetInterpreterStorageSize];
    TargetInterpreter* interpreter = PPCTargetInterpreter::createIn(storage, sizeof storage);
    interpreter->step(nullptr, &context);
    const uint32_t stop = interpreter->getStopType();
    // The object lives in the stack buffer, so it is destroyed in place, after its stop type is
    // read.
    interpreter->~TargetInterpreter();
    fromContext(context, regs);
    // The signed cast keeps backward branches: from 0x1000 to 0xff8 gives -8.
    lastNipAdvance_ = int64_t(context.uc_mcontext.gp_regs[32] - at);
    return stop;
}
