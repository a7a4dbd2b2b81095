// A start with the x86 program already open: by binfmt_misc (AT_EXECFD) or by "-d<fd>".
#include "fuse/common/BaseFuse.h"

#include <elf.h>
#include <stdlib.h>
#include <string.h>

// Finds out whether the program was handed over as an open descriptor, first from the auxiliary
// vector, then from leading dash options. AT_EXECFD wins over the options, which count only when
// the walk also met AT_ENTRY. On success *mode is 0 for the vector, 1 for options and 2 for
// options with "-secure", and secureStartFlag is set; on failure nothing is written.
int32_t programDescriptor = -1;
uint8_t secureStartFlag = 0;

bool BaseFuse::parseDescriptorStart(int argc, char** argv, char** envp, int* fd, int* mode)
{
    if (!envp) {
        return false;
    }
    // The auxiliary vector lies behind the environment's NULL (and any further NULL words).
    char** word = envp;
    while (*word) {
        word++;
    }
    while (*word == nullptr) {
        word++;
    }
    const uint64_t* pair = (const uint64_t*)word;
    int execFd = -1;
    bool sawExecFd = false;
    bool secure = false;
    bool sawEntry = false;
    // Each entry is two 64-bit words, type then value, hence the step of 2.
    for (; pair[0] != AT_NULL; pair += 2) {
        switch (pair[0]) {
        case AT_EXECFD:
            execFd = (int32_t)(uint32_t)pair[1];
            sawExecFd = true;
            break;
        case AT_SECURE:
            secure = (pair[1] == 1);
            break;
        case AT_ENTRY:
            sawEntry = true;
            break;
        default:
            break;
        }
    }
    if (sawExecFd) {
        *fd = execFd;
        secureStartFlag = secure;
        *mode = 0;
        return true;
    }
    if (!sawEntry || argc < 2 || argv[1][0] != '-') {
        return false;
    }
    long descriptor = -1;
    bool secureOption = false;
    // The scan ends at the first argument without a dash: "-d5 -secure prog" gives descriptor 5
    // and mode 2.
    for (int i = 1; i < argc && argv[i][0] == '-'; i++) {
        if (strncmp(argv[i], "-d", 2) == 0) {
            if (descriptor == -1) {
                descriptor = strtol(argv[i] + 2, nullptr, 10);
            }
        } else if (strncmp(argv[i] + 1, "secure", 6) == 0) {
            secureOption = true;
        }
    }
    if (descriptor == -1) {
        return false;
    }
    *fd = (int)descriptor;
    *mode = secureOption ? 2 : 1;
    secureStartFlag = secureOption;
    return true;
}
