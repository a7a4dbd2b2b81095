// The least concrete process object that the base's operations need in tests.
#ifndef HELIART_TESTS_UNIT_FUSEFILES_TESTFUSE_H
#define HELIART_TESTS_UNIT_FUSEFILES_TESTFUSE_H

#include "fuse/common/BaseFuse.h"

class TestFuse : public BaseFuse {
public:
    int hostSigaction(int, const struct sigaction*, struct sigaction*) override { return 0; }
};

#endif
