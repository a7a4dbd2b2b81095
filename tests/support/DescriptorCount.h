// How many descriptors this process has open: tests compare it before and after, to show that
// what passed through closed everything it opened.
#ifndef HELIART_TESTS_DESCRIPTORCOUNT_H
#define HELIART_TESTS_DESCRIPTORCOUNT_H

#include <dirent.h>

inline int openDescriptorCount()
{
    DIR* directory = opendir("/proc/self/fd");
    if (directory == nullptr)
        return -1;
    int count = 0;
    while (readdir(directory) != nullptr)
        count++;
    closedir(directory);
    return count;
}

#endif
