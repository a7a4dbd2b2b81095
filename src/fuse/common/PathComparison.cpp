// Path prefix and equality tests in which a run of '/' counts as one '/'.
#include "fuse/common/PathComparison.h"

const char* matchPathPrefix(const char* path, const char* prefix, size_t prefixLength)
{
    const char* p = path;
    // The prefix is read by length and needs no terminator. A shorter `path` fails the comparison
    // at its own NUL, so `p` does not run past the end.
    for (size_t i = 0; i < prefixLength; i++) {
        if (*p != prefix[i]) {
            return nullptr;
        }
        p++;
        if (prefix[i] == '/') {
            while (*p == '/') {
                p++;
            }
        }
    }
    return p;
}

bool pathHasComponentPrefix(const char* path, const char* prefix, size_t prefixLength)
{
    return pathBelowPrefix(path, prefix, prefixLength) != nullptr;
}

const char* pathBelowPrefix(const char* path, const char* prefix, size_t prefixLength)
{
    if (prefixLength == 0) {
        return path;
    }
    const char* rest = matchPathPrefix(path, prefix, prefixLength);
    // The match may have swallowed the slashes behind a prefix that ends in '/'.
    if (rest && (*rest == '\0' || *rest == '/' || prefix[prefixLength - 1] == '/')) {
        // For a prefix that ends in '/' the rest carries no leading slash: "/" on "/x" answers
        // "x".
        return rest;
    }
    return nullptr;
}

bool pathsEqualCollapsingSlashes(const char* a, const char* b)
{
    for (;;) {
        if (*a != *b) {
            return false;
        }
        if (*a == '\0') {
            return true;
        }
        // Runs are skipped only after a slash matched in both strings, so "/a//b" equals "//a/b"
        // while "/a/" still differs from "/a".
        bool slash = (*a == '/');
        a++;
        b++;
        if (slash) {
            while (*a == '/') {
                a++;
            }
            while (*b == '/') {
                b++;
            }
        }
    }
}

size_t collapseSlashRuns(char* path)
{
    char* out = path;
    for (const char* in = path; *in; in++) {
        // The test looks at the last byte written. `out` never passes `in`, so no unread byte is
        // overwritten: "a//b" becomes "a/b", length 3.
        if (*in == '/' && out > path && out[-1] == '/') {
            continue;
        }
        *out++ = *in;
    }
    *out = '\0';
    return (size_t)(out - path);
}
