// The base of every class that receives decoded PowerPC instructions.
#ifndef HELIART_TARGETINTERPRETER_PPCDECODERVISITOR_H
#define HELIART_TARGETINTERPRETER_PPCDECODERVISITOR_H

// A visitor adds a virtual decodeUnimplemented(PPCTargetInterpreterInstruction) and one plain
// decode<Mnemonic> operation for each instruction it handles; the decoder calls
// decodeUnimplemented for every other word.
class PPCDecoderVisitor {
public:
    virtual ~PPCDecoderVisitor() {}
};

#endif
