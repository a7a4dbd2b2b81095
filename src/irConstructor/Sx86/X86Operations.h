// The operation handlers of the instruction-id table, by family, and the helpers they share.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X86OPERATIONS_H
#define HELIART_IRCONSTRUCTOR_SX86_X86OPERATIONS_H

#include <cstdint>

struct X86OperationTable;
struct X86Instruction;
class X86IRConstructor;
class ThreadContext;
class BasicBlock;
class Expression;

void addAluOperations(X86OperationTable& table);
void addControlTransferOperations(X86OperationTable& table);
void addDataMovementOperations(X86OperationTable& table);
void addExchangeOperations(X86OperationTable& table);
void addStackOperations(X86OperationTable& table);
void addInterruptOperations(X86OperationTable& table);
void addShiftOperations(X86OperationTable& table);
void addBitOperations(X86OperationTable& table);
void addDecimalAdjustOperations(X86OperationTable& table);
void addMultiplyOperations(X86OperationTable& table);
void addDivideOperations(X86OperationTable& table);
void addDirectionFlagOperations(X86OperationTable& table);
void addStringOperations(X86OperationTable& table);
void addSystemOperations(X86OperationTable& table);
void addSegmentOperations(X86OperationTable& table);
// The x87 and MMX ids laid under their handlers: an id that no handler replaces ends the
// process as an unimplemented opcode when translated.
void addUnimplementedFloatingOperations(X86OperationTable& table);
bool isX87OrMmxInstructionId(unsigned id);
// The x87 handlers built so far; they replace the unimplemented entries of their ids.
void addX87ArithmeticOperations(X86OperationTable& table);
void addX87DataOperations(X86OperationTable& table);
void addX87ControlOperations(X86OperationTable& table);
void addX87EnvironmentOperations(X86OperationTable& table);
void addX87SubstituteOperations(X86OperationTable& table);
// The MMX handlers; they replace the unimplemented entries of the MMX ids.
void addMmxOperations(X86OperationTable& table);

// The builder's size code of an operand size: 8 -> 0, 16 -> 1, 32 -> 2; any other size is
// reported (fatal) and gives 6.
uint32_t ConvertX86SizeType(unsigned size);
// MUL/IMUL and DIV/IDIV read their operands zero-extended (sub-operation above 0) or
// sign-extended.
unsigned extensionForSignedness(unsigned subOperation);

// Ends the block with a call of a substitute that raises a fault at the instruction: temp1 holds
// its address and the state names the instruction, which has done nothing.
void raiseAtInstruction(X86IRConstructor& c, X86Instruction& in, void (*substitute)(ThreadContext*, BasicBlock*));

// After POPF or IRET loaded a flags image: its TF, when set, leaves the block for the
// interpreter at `resume` (generated code takes no debug traps).
void leaveIfTrapFlagLoaded(X86IRConstructor& c, X86Instruction& in, Expression* image, Expression* resume);

#endif
