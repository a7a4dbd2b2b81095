// Partial-dead-code sinking: a definition whose register is dead on one arm of the block's final
// branch, and every node only it uses, move out of the main schedule into the other arm's list,
// which the exit code generates at that arm.
#include "codeGenerator/common/TraversalOrdering.h"

namespace {
constexpr uint8_t kFirstArm = 1;
constexpr uint8_t kSecondArm = 0;
} // namespace

void TraversalOrdering::sinkPartialDeadCode()
{
    firstArmSunk.empty();
    secondArmSunk.empty();
    struct Arm {
        NodeList* roots;
        uint8_t arm;
    };
    const Arm arms[2] = {{&secondArmRoots, kSecondArm}, {&firstArmRoots, kFirstArm}};
    for (const Arm& a : arms) {
        for (NodeList::Cell* c = a.roots->head(); c; c = c->next) {
            AbstractOperation* root = reinterpret_cast<AbstractOperation*>(c->value);
            TraversalRecord* record = recordOf(root);
            if (!record)
                continue; // a definition the traversal did not reach
            if (record->sunkUses != 0 && record->arm != a.arm) {
                // Needed on both arms: back to the main path with everything it took along,
                // or the node would wait for operands generated only in an arm.
                if (isFullySunk(root))
                    unsink(root);
                record->sunkUses = 0;
                continue;
            }
            if (record->sunkUses == 0)
                record->arm = a.arm;
            ++record->sunkUses;
            if (record->sunkUses == uint16_t(root->useCount)) {
                (a.arm == kFirstArm ? firstArmSunk : secondArmSunk).append(c->value);
                for (uint32_t i = 0; i < root->operandCount; ++i)
                    if (root->operands[i])
                        sinkIntoArm(root->operands[i], a.arm);
            }
        }
    }
}

void TraversalOrdering::sinkIntoArm(AbstractOperation* node, uint8_t arm)
{
    TraversalRecord* record = recordOf(node);
    if (!record)
        return;
    if (record->sunkUses != 0 && record->arm != arm) {
        // Used from both arms: stays on the main path, and so does what it uses.
        if (isFullySunk(node))
            unsink(node);
        record->sunkUses = 0;
        return;
    }
    if (record->sunkUses == 0)
        record->arm = arm;
    ++record->sunkUses;
    if (record->sunkUses != uint16_t(node->useCount))
        return;
    (arm == kFirstArm ? firstArmSunk : secondArmSunk).append(reinterpret_cast<uintptr_t>(node));
    for (uint32_t i = 0; i < node->operandCount; ++i)
        if (node->operands[i])
            sinkIntoArm(node->operands[i], arm);
}
