// Scripted views and code areas for the fault data tests.
#include "FaultDataTestSupport.h"

#include <stdlib.h>
#include <string.h>

// Gives the fault mapper tests scripted answers in place of real IR and code-generator queries,
// and page-aligned memory that looks like one generated block. The views are reached through two
// global pointers, so the instance installed last answers and destroying any instance clears both.
// FakeNode pointers are merely cast to AbstractOperation pointers and back.
ScriptedViews::ScriptedViews() : recorded(0, 0)
{
    install();
}

void ScriptedViews::install()
{
    rectificationIRView = this;
    rectificationCodeGenView = this;
}

ScriptedViews::~ScriptedViews()
{
    rectificationIRView = nullptr;
    rectificationCodeGenView = nullptr;
}

AbstractOperation* ScriptedViews::definedValue(AbstractOperation* n)
{
    return node(fake(n)->value);
}

void ScriptedViews::forEachScheduledNode(void (*visit)(AbstractOperation*, void*), void* data)
{
    for (FakeNode* n : scheduled)
        visit(node(n), data);
}

uint32_t ScriptedViews::targetRegisterOf(uint32_t abstractRegister)
{
    for (auto& pair : targetOf)
        if (pair.first == abstractRegister)
            return pair.second;
    return 2046;
}

CodeArea::CodeArea(unsigned codeWords, size_t bytes) : bytes_(bytes)
{
    memory_ = static_cast<uint8_t*>(aligned_alloc(4096, bytes));
    memset(memory_, 0, bytes);
    start_ = reinterpret_cast<uint64_t>(memory_);
    buffer_.init(start_, start_ + bytes);
    for (unsigned k = 0; k < codeWords; ++k)
        buffer_.emit(0x60000000); // nop
    endOfCode_ = buffer_.cursor();
    // Written after endOfCode_ is taken, so endOfCode_ addresses this word and the trailer starts
    // 4 bytes later.
    buffer_.emit(0xFCFFFFFC);
}

CodeArea::~CodeArea()
{
    free(memory_);
}

void CodeArea::limitRoom(size_t room)
{
    buffer_.init(start_, endOfCode_ + 4 + room);
    buffer_.setCursor(endOfCode_ + 4);
}
