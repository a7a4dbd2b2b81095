// What the scheduling passes of the ordered driver read of the current translation's settings,
// gathered in one place.
#ifndef HELIART_CODEGENERATOR_COMMON_TRAVERSALPASSSETTINGS_H
#define HELIART_CODEGENERATOR_COMMON_TRAVERSALPASSSETTINGS_H

#include <stdint.h>

struct TraversalPassSettings {
    bool sinking;                // either partial-dead-code switch nonzero
    uint32_t partialDeadCodeNcb; // 3 adds the unsinking of definitions whose value stays
    bool inOrder;                // one chain in build order instead of the side-effect edges
    bool aggressiveReuse;        // expressions may compute into the register they define
    bool splitLoadOrdering;      // split float loads are ordered as themselves (off at level 63)
    bool definitionsByRegister;  // targets by current definition (off at level 63: every one)
    bool preciseOrdering;        // definitions stay between the tagged nodes (level 63)
    bool faultsFindOldValues;    // a fault point of the block is recorded (levels 1 and 63)
};

TraversalPassSettings currentTraversalPassSettings();

#endif
