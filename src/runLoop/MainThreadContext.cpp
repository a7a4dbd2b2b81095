// The process-wide objects, created once each in the order their users need them. The switches
// choose the variants: the fully precise mechanism with the fault mapper, or the classic one
// with the do-nothing table; the full or the single-partition code manager.
#include "runLoop/MainThreadContext.h"

#include "interpreter/Sx86/X86InterpreterInstall.h"
#include "runLoop/BlockCacheWiring.h"
#include "runLoop/MemoryConsistencyWiring.h"
#include "runLoop/PreciseMechanismWiring.h"
#include "runLoop/StartupNeighbours.h"
#include "runLoop/loop/ControlledTranslationServices.h"
#include "runLoop/loop/TranslationControlSwitches.h"
#include "runLoop/loop/TranslationInstall.h"

#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "codeGenerator/common/CodeGenController.h"
#include "configuration/VellocConfig.h"
#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "interpreter/Sx86/X86InterpreterInstall.h"
#include "irConstructor/Sx86/SubjectMemoryCodeReader.h"
#include "irConstructor/Sx86/X86FrontEnd.h"
#include "irConstructor/Sx86/X86FrontEndNeighbours.h"
#include "irConstructor/common/IRContext.h"
#include "irConstructor/common/IRPooledList.h"
#include "subjectMachineStateManager/common/AccessIdentifierTable.h"
#include "subjectMachineStateManager/common/SignalManager.h"
#include "subjectMachineStateManager/common/SubjectExecutionState.h"
#include "subjectMachineStateManager/common/SubjectMachineStateManagerConfig.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "subjectMachineStateManager/common/TranslationLock.h"
#include "subjectMachineStateManager/exceptions/common/ClassicExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/ClassicRectificationTable.h"
#include "subjectMachineStateManager/exceptions/common/TargetCodeFaultMapper.h"
#include "translationDataManager/common/SbcRepository.h"
#include "translationDataManager/common/SubjectCodeManager.h"

// All null and false until createMainThreadContext fills it in, so a reader that runs earlier must
// expect null pointers.
StartupObjects startupObjects = {nullptr, nullptr, nullptr, nullptr, nullptr, false};

namespace {

constexpr uint32_t kClassicPreciseLevel = 64;

// Sets the rectification table and the exception mechanism as a matching pair, the table first,
// and records the choice in startupObjects. Either switch selects the precise pair; PRECISE_MODE
// is also handed on, so with only DYNAMIC_PRECISE_EXCEPTIONS set the mechanism is created with a
// false first argument.
void createExceptionMechanism(ThreadContext* main)
{
    if (PRECISE_MODE || DYNAMIC_PRECISE_EXCEPTIONS) {
        subjectRectificationTable = new TargetCodeFaultMapper();
        exceptionMechanism = createFullyPreciseExceptionMechanism(PRECISE_MODE, main);
        startupObjects.preciseMechanism = true;
        return;
    }
    // Checked on the classic path only. The value is unsigned, so 0 and 1 pass while 2 is
    // reported, and so would be a -1 converted to 0xffffffff.
    uint32_t precision = SubjectMachineStateManagerConfig::getInitialFPPrecisionSW();
    if (precision > 1)
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "Invalid value for initialFPPrecisionSW (%d)",
                                         int(precision));
    subjectRectificationTable = new ClassicRectificationTable();
    startupObjects.preciseMechanism = false;
    exceptionMechanism = new ClassicExceptionMechanism();
    preciseExceptionsEnabled = false;
    // 64, above every level the precise mechanism knows: nothing is ever made precise.
    preciseExceptionLevel = kClassicPreciseLevel;
}

// The front end reads subject code straight from subject memory and asks translation control
// what each translation wants.
X86FrontEnd* createFrontEnd()
{
    // Static because the front end is given its address and goes on using it after this function
    // returns.
    static SubjectMemoryCodeReader reader;
    return createX86FrontEnd(&controlledTranslationServices, &reader);
}

} // namespace

// Later steps use what earlier ones made: the main context needs the thread manager, the exception
// mechanism needs that context, and the translation install needs the front end, IR context and
// code generator controller. Moving a step up can hand a null pointer to its user. Nothing here
// guards against a second call, which would replace the global objects.
ThreadContext* createMainThreadContext()
{
    installX86Interpreter();
    signalManager = new SignalManager();
    threadManager = new ThreadManager();
    accessIdentifierTable.clear();
    ThreadContext* main = threadManager->getCurrentContext(false);
    startupObjects.repository = SbcRepository::create();
    // The hooks find theFuse only when they are called, so any that runs before the next statement
    // finishes answers as if there were no daemon channel and no executable path.
    wireBlockCacheRepository();
    // Takes the path that parseTranslatorCommandLine stored, so the command line has to be parsed
    // before this function is called.
    theFuse = new Fuse(vellocConfig->subjectProgramPath);
    createExceptionMechanism(main);
    main->allocateAndUseAlternateTargetSignalStack();
    subjectCodeManager = createSubjectCodeManager();
    wireMemoryConsistency();
    initialiseTranslationLock();
    startupObjects.irContext = new IRContext();
    startupObjects.irListPool = new IRListPool();
    startupObjects.codeGenController = new CodeGenController();
    // Has to precede installTranslation, which receives the pointer by value and would otherwise
    // get the initial null.
    startupObjects.frontEnd = createFrontEnd();
    installTranslation(startupObjects.frontEnd, startupObjects.irContext,
                       startupObjects.codeGenController);
    prologueLoadsWord = uint32_t(PROLOGUE_LOADS_POLICY);
    // Comes last, when the process-wide objects, the translation lock and the prologue word are
    // all in place for the context to use.
    main->initialise();
    return main;
}
