// Joins the front end and the code generator to translation control: the controller's steps,
// the back end's view of the current translation and the entry check's comparison.
#ifndef HELIART_RUNLOOP_LOOP_TRANSLATIONINSTALL_H
#define HELIART_RUNLOOP_LOOP_TRANSLATIONINSTALL_H

class CodeGenController;
class IRContext;
class X86FrontEnd;

// Installs the steps over the given objects (which outlive the installation).
void installTranslation(X86FrontEnd* frontEnd, IRContext* context, CodeGenController* codeGen);
// Drops the installed steps; a translation asked for afterwards ends the process.
void removeTranslation();

#endif
