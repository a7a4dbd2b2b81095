/*
 * Holds one file-local flag, false until set() runs, which executable() reads through isSet().
 */
#include "fuse/Slinux-Sx86/ReadImpliesExec.h"

namespace {
bool readImpliesExecSet = false;
}

namespace readImpliesExec {

bool isSet()
{
    return readImpliesExecSet;
}

void set(bool on)
{
    readImpliesExecSet = on;
}

} // namespace readImpliesExec
