/*
 * Defines the per-translation options and two code-generator words, all starting at zero.
 */
#include "translationDataManager/common/TranslationSettings.h"

TranslationSettings translationSettings;
uint8_t codeGenPreciseAtomics = 0;
uint32_t codeGenFallBackRequest = 0;
