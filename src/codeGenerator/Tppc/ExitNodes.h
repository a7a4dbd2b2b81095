// The node that ends a basic block: to a successor known when the IR was built, or to one
// whose subject address the block computes.
#ifndef HELIART_CODEGENERATOR_TPPC_EXITNODES_H
#define HELIART_CODEGENERATOR_TPPC_EXITNODES_H

#include "irConstructor/common/IRNodeClasses.h"

// Block flag values that the computed exit reads.
constexpr uint8_t kBlockExitsThroughHelper = 0x04;
constexpr uint8_t kBlockNoFinalJump = 0x02;

// One class for both forms (the IR tells them apart by successor type: 1 known, 0 computed);
// a group block's exits are planted by its register-map code, so generateHeavy keeps the
// default that reports an invalid code path.
class GeneratedBlockExit : public BlockExit {
public:
    ARegID generateLite() override;
    void generate() override;

private:
    void generateKnownExit();
    void generateComputedExit();
};

#endif
