// The interpreter's switches at their static values. They live on this floor because the
// interpreter reads them; the run loop registers them with the configuration and sets their
// start-up values.
#include "interpreter/common/InterpreterSwitches.h"

int TRANSLATION_THRESHOLD = 10;
bool INTERPRET_ONLY = false;
bool X86_INTERPRETER_TURBO = false;
