// Test code words and the call through an ELFv1 descriptor.
#include "TestCode.h"

#include "platform/ExecutableMemory.h"

__asm__(".pushsection .rodata\n"
        ".balign 4\n"
        ".globl testCodeReturn42\ntestCodeReturn42:\n li 3,42\n blr\n"
        ".globl testCodeReturn42End\ntestCodeReturn42End:\n"
        ".globl testCodeReturn7\ntestCodeReturn7:\n li 3,7\n blr\n"
        ".globl testCodeReturn7End\ntestCodeReturn7End:\n"
        ".popsection\n");

long callGeneratedCode(uint64_t entry)
{
    FunctionDescriptor descriptor = ExecutableMemory::descriptorFor(reinterpret_cast<void*>(entry));
    // The call reads the descriptor through a pointer the compiler cannot see: keep its stores.
    __asm__ volatile("" : : "r"(&descriptor) : "memory");
    return callableFrom<long (*)()>(&descriptor)();
}
