// Decides whether a data-access fault in the translator's host code touched subject memory that
// the subject may access after all (the page tables changed since), so that the faulting
// instruction can simply run again.
#ifndef HELIART_TARGETINTERPRETER_FAULTACCESSDECODER_H
#define HELIART_TARGETINTERPRETER_FAULTACCESSDECODER_H

#include "subjectMachineStateManager/common/ExceptionState.h"
#include "targetInterpreter/PPCDecoder.h"
#include "targetInterpreter/PPCDecoderVisitor.h"

#include <signal.h>
#include <stdint.h>

class FaultInspector : public PPCDecoderVisitor {
public:
    // The access kinds are the read and write bits of the subject page protection.
    static constexpr uint32_t kRead = 1;
    static constexpr uint32_t kWrite = 2;

    explicit FaultInspector(ExceptionState* context);
    ~FaultInspector() override {}

    // Sets *legitimate for an access the subject may make; otherwise, for an inspected fault,
    // rewrites si_code and si_addr. Only SIGSEGV data-storage faults are inspected.
    static void inspect(siginfo_t* info, ExceptionState* context, bool* legitimate);
    // Makes the host signal hook inspect faults; start-up calls it once.
    static void install();

    // Decodes the word (already in big-endian order) into the access fields; an instruction
    // that is not an accepted load or store ends the process.
    void decodeAccess(PPCTargetInterpreterInstruction instruction);

    virtual void decodeUnimplemented(PPCTargetInterpreterInstruction instruction);
    void decodeLmw(PPCTargetInterpreterInstruction instruction);
    void decodeStmw(PPCTargetInterpreterInstruction instruction);

    enum AddressForm { RA_OR_ZERO_D, RA_D, RA_OR_ZERO_DS, RA_DS, RA_OR_ZERO_RB, RA_RB };
#define FAULT_ACCESS(Name, size, kind, form)                       \
    void decode##Name(PPCTargetInterpreterInstruction instruction) \
    {                                                              \
        noteAccess(size, kind, effectiveAddressOf(instruction, form)); \
    }
#include "targetInterpreter/FaultAccessRows.def"
#undef FAULT_ACCESS

    uint64_t effectiveAddress() const { return effectiveAddress_; }
    uint8_t accessSize() const { return accessSize_; }
    uint32_t accessKind() const { return accessKind_; }
    bool littleEndian() const { return littleEndian_ != 0; }

private:
    uint64_t effectiveAddressOf(PPCTargetInterpreterInstruction instruction,
                                AddressForm form) const;
    void noteAccess(uint8_t size, uint32_t kind, uint64_t address)
    {
        accessSize_ = size;
        accessKind_ = kind;
        effectiveAddress_ = address;
    }
    [[noreturn]] void reportUndecodable(const char* signature,
                                        PPCTargetInterpreterInstruction instruction) const;

    ExceptionState* context_;
    uint8_t littleEndian_;
    uint64_t effectiveAddress_;
    uint8_t accessSize_;
    uint32_t accessKind_;
    PPCDecoder<FaultInspector> decoder_;
};

#endif
