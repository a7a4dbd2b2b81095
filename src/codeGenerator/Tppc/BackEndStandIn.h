// The process's one back end object, reached through the run loop's glue.
#ifndef HELIART_CODEGENERATOR_TPPC_BACKENDSTANDIN_H
#define HELIART_CODEGENERATOR_TPPC_BACKENDSTANDIN_H

class BackEnd;

namespace glue {
// The back end object whose reversal and cache flush the code stores use.
BackEnd* backEnd();
}  // namespace glue

// Points the code stores' commit hooks at the back end of glue::backEnd().
void installBackEndCommitHooks();

#endif
