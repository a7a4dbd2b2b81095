// A host thread's scheduling state letter, as /proc shows it: tests wait for a thread to sleep
// in the kernel ('S') before they act on it.
#ifndef HELIART_TESTS_HOSTTHREADSTATE_H
#define HELIART_TESTS_HOSTTHREADSTATE_H

#include <stdio.h>
#include <string.h>

inline char hostThreadState(long tid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%ld/stat", tid);
    FILE* file = fopen(path, "r");
    if (file == nullptr)
        return '?';
    char text[512] = {};
    size_t length = fread(text, 1, sizeof text - 1, file);
    fclose(file);
    text[length] = 0;
    // The name may hold ") ": the state follows the last one.
    const char* close = strrchr(text, ')');
    return close != nullptr && close[1] == ' ' ? close[2] : '?';
}

#endif
