// The 32-bit address type of the subject (x86) address space.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_SUBJECTADDRESS_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_SUBJECTADDRESS_H

#include <stdint.h>

typedef uint32_t SubjectAddress;

#endif
