// Decodes one 32-bit PowerPC word into exactly one call of a visitor's operations.
#ifndef HELIART_TARGETINTERPRETER_PPCDECODER_H
#define HELIART_TARGETINTERPRETER_PPCDECODER_H

#include "targetInterpreter/PPCDecodeTables.h"

// One decoder class per visitor class, each with its own tables from the one instruction list.
// It allocates nothing, so the fault hook may use it inside a signal handler.
template <class Visitor>
class PPCDecoder {
public:
    explicit PPCDecoder(Visitor* visitor) : visitor_(visitor) {}

    // Calls one operation of the visitor; the length of the instruction (always 4).
    uint32_t decode(PPCTargetInterpreterInstruction instruction) const
    {
        return ppcDecodeDetail::kTables<Visitor>.primary[instruction.primaryOpcode()](visitor_,
                                                                                    instruction);
    }

private:
    Visitor* visitor_;
};

#endif
