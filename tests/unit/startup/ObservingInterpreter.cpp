/*
 * Derives two x86 interpreters and installs the factory for one of them in
 * interpreterHooks.create. One passes the first block request to an observer and ends the process;
 * the other runs the real interpreter and then passes on its result. Callbacks and factory are
 * process-wide, so the most recent installation decides what new thread contexts get.
 */
#include "ObservingInterpreter.h"

#include "interpreter/Sx86/X86Interpreter.h"
#include "interpreter/Sx86/X86InterpreterInstall.h"
#include "subjectMachineStateManager/common/InterpreterHooks.h"

#include <unistd.h>

namespace {

void (*observer)(ThreadContext* t, uint32_t address) = nullptr;
void (*reporter)(ThreadContext* t, uint32_t address, BasicBlock* next) = nullptr;

class ObservingInterpreter : public X86Interpreter {
public:
    explicit ObservingInterpreter(ThreadContext* owner) : X86Interpreter(owner) {}
    BasicBlock* interpretBlock(uint32_t address, uint64_t*) override
    {
        observer(owner, address);
        // Reached only when the observer returns, against its contract; there is no block to hand
        // back to the loop.
        _exit(93);
    }
};

class ReportingInterpreter : public X86Interpreter {
public:
    explicit ReportingInterpreter(ThreadContext* owner) : X86Interpreter(owner) {}
    BasicBlock* interpretBlock(uint32_t address, uint64_t* blockTag) override
    {
        BasicBlock* next = X86Interpreter::interpretBlock(address, blockTag);
        // Comes after the base call, so a block that ends the process is not reported.
        reporter(owner, address, next);
        return next;
    }
};

X86Interpreter* createObservingInterpreter(ThreadContext* owner)
{
    return new ObservingInterpreter(owner);
}

X86Interpreter* createReportingInterpreter(ThreadContext* owner)
{
    return new ReportingInterpreter(owner);
}

} // namespace

void observeFirstInterpretation(void (*observe)(ThreadContext* t, uint32_t address))
{
    // Start-up's own installation comes first, so that it leaves the hook to this one.
    installX86Interpreter();
    observer = observe;
    interpreterHooks.create = createObservingInterpreter;
}

void reportInterpretations(void (*report)(ThreadContext* t, uint32_t address, BasicBlock* next))
{
    installX86Interpreter();
    reporter = report;
    interpreterHooks.create = createReportingInterpreter;
}
