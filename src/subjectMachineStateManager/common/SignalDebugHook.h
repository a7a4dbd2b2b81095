// Where the signal code's debug trace goes. The shared trace lives above this floor and is
// handed down as the program starts; until then the signal code's lines go nowhere.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_SIGNALDEBUGHOOK_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_SIGNALDEBUGHOOK_H

#include <stdarg.h>

typedef void (*SignalDebugMessageWriter)(int level, const char* format, va_list args);
void setSignalDebugMessageWriter(SignalDebugMessageWriter writer);

#endif
