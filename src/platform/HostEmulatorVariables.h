// Variables that configure the user-mode emulator a non-PowerPC build host runs the translator
// under (qemu reads every setting from a QEMU_ variable, its glib G_SLICE). They are the
// translator's platform, not the x86 program's environment.
#ifndef HELIART_PLATFORM_HOSTEMULATORVARIABLES_H
#define HELIART_PLATFORM_HOSTEMULATORVARIABLES_H

// True for the name (without '=') of such a variable.
bool isHostEmulatorVariable(const char* name);

#endif
