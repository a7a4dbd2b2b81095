/*
 * Finds assembled cases by name and turns their offsets into subject addresses; placeMemoryCases
 * must have copied the bytes into the window before they are run.
 */
#include "MemoryFormTestSupport.h"

#include "MemoryFormCases.h"

#include <string.h>

namespace {

const X86Case* findCase(const std::string& name)
{
    for (const X86Case& c : kMemoryCases)
        if (name == c.name)
            return &c;
    // An unknown name fails the test, yet a valid case is returned so that callers can dereference
    // the result.
    ADD_FAILURE() << "no case " << name;
    return &kMemoryCases[0];
}

} // namespace

uint32_t memoryCaseStart(const std::string& name)
{
    return kMemoryCaseBase + uint32_t(findCase(name)->offset);
}

uint32_t memoryCaseEnd(const std::string& name)
{
    const X86Case* c = findCase(name);
    return kMemoryCaseBase + uint32_t(c->offset + c->size);
}

void placeMemoryCases()
{
    memcpy(reinterpret_cast<void*>(uintptr_t(kMemoryCaseBase)), kMemoryCaseBytes,
           sizeof kMemoryCaseBytes);
}

// Stops only when pc lands exactly on `end`, so `end` must be an instruction boundary that
// execution reaches. Equal bounds run nothing and return true.
bool runRange(X86Interpreter* interpreter, uint32_t start, uint32_t end)
{
    interpreter->pc = start;
    while (interpreter->pc != end) {
        interpreter->status = INTERPRETER_CONTINUE;
        interpreter->entryTag = interpreter->tag;
        interpreter->runOneInstruction();
        if (interpreter->status != INTERPRETER_CONTINUE)
            return false;
    }
    return true;
}
