// The text that names this build, and the settings of this run, in stored block caches. A
// cache holds code, pool objects and pointers into this program exactly as they lay in memory,
// so the text is derived from the program's own code and the layout of its data: builds that
// generate different code, or place anything differently, never share it; nor do runs whose
// switches differ.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_BUILDIDENTIFICATION_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_BUILDIDENTIFICATION_H

// NUL-terminated, at most 511 characters; computed once.
const char* buildIdentificationText();

#endif
