// The stack pointer of one instruction: read once, moved by pushes and pops through SS, and
// written back once. SP on a 16-bit stack, ESP otherwise.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X86STACKACCESS_H
#define HELIART_IRCONSTRUCTOR_SX86_X86STACKACCESS_H

#include <cstdint>

class Expression;
class X86LazyState;

class X86StackAccess {
public:
    explicit X86StackAccess(X86LazyState& state);

    void push(Expression* value, unsigned bits);
    Expression* pop(unsigned bits);
    // Moves the stack pointer up by a byte count (RET imm16).
    void release(Expression* bytes);
    void writeBack();

    uint32_t stackRegister() const { return register_; }
    Expression* pointer() const { return pointer_; }
    void setPointer(Expression* pointer) { pointer_ = pointer; }

private:
    X86LazyState& state_;
    uint32_t register_;
    Expression* pointer_;
};

#endif
