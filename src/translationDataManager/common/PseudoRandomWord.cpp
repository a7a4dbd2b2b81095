// The shared pseudo-random replacement word.
#include "translationDataManager/common/PseudoRandomWord.h"

uint32_t pseudoRandomWord = kPseudoRandomStart;

uint32_t nextPseudoRandomWay()
{
    uint32_t word = pseudoRandomStep(pseudoRandomWord);
    pseudoRandomWord = word;
    // The low two bits choose among four ways: a word ending in 0x7 gives 3.
    return word & 3;
}
