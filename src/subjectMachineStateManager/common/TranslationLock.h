// The translation lock: one SpinLock word that serialises every translation.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_TRANSLATIONLOCK_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_TRANSLATIONLOCK_H

#include <stdint.h>

extern uint32_t translationLock;

// Start-up, before any thread can translate.
void initialiseTranslationLock();

#endif
