// Hooks around the process's one back end object: the code-generation controller owns it and
// defines glue::backEnd(); the code stores, a lower floor, reach it only through the commit hooks
// that installBackEndCommitHooks() fills.
#ifndef HELIART_CODEGENERATOR_TPPC_BACKENDNEIGHBOURS_H
#define HELIART_CODEGENERATOR_TPPC_BACKENDNEIGHBOURS_H

class BackEnd;

namespace glue {
// The back end object whose reversal and cache flush the code stores use.
BackEnd* backEnd();
}  // namespace glue

// Points the code stores' commit hooks at the back end of glue::backEnd().
void installBackEndCommitHooks();

#endif
