// The precise level's and the precise mechanism's hooks into the subject code manager and the
// region list of generated code.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_PRECISELEVELNEIGHBOURS_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_PRECISELEVELNEIGHBOURS_H

// Start-up calls it once the code manager exists; repeating it changes nothing.
void connectPreciseMechanismToTranslationData();

#endif
