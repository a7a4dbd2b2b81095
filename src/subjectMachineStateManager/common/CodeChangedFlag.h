// The process-wide code-changed flag: set when the other threads are sent out of generated code
// because subject code may have changed, cleared when partitions are cleared or subject code is
// thrown away or described anew, and by the memory-consistency mode switch. While it is set,
// blocks without code are interpreted instead of translated.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_CODECHANGEDFLAG_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_CODECHANGEDFLAG_H

#include <stdint.h>

extern uint8_t codeChangedFlag;

#endif
