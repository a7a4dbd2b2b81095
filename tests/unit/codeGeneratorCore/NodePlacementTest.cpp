// Node classes by type: the table that node creation reads (filled as types are met) places,
// for every type, the class that the IR's and the code generator's switches name.
#include "codeGenerator/Tppc/GeneratedNodeClasses.h"
#include "irConstructor/common/IRNodeClasses.h"
#include "irConstructor/common/IRNodePool.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A class is told by its table of virtual functions, the object's first word.
uintptr_t classWord(const void* object)
{
    uintptr_t word;
    std::memcpy(&word, object, sizeof word);
    return word;
}

TEST(NodePlacementTest, EveryTypeGetsTheClassItsSwitchesName)
{
    alignas(16) unsigned char fromTable[IRNodePool::kSlotSize];
    alignas(16) unsigned char direct[IRNodePool::kSlotSize];
    // Nodes made before the code generator's hook is set take the IR's classes; the hook's
    // classes hold from then on.
    setGeneratedClassPlacer(nullptr);
    for (uint32_t value = 0; value < kExpressionTypeCount; ++value)
        placeNodeClass(fromTable, ExpressionType(value));
    installGeneratedNodeClasses();
    uint32_t generatedTypes = 0;
    for (uint32_t value = 0; value < kExpressionTypeCount; ++value) {
        const ExpressionType type = ExpressionType(value);
        std::memset(fromTable, 0, sizeof fromTable);
        std::memset(direct, 0, sizeof direct);
        AbstractOperation* placed = placeNodeClass(fromTable, type);
        AbstractOperation* named = nodePlacerFor(type)(direct);
        ASSERT_EQ(static_cast<void*>(fromTable), static_cast<void*>(placed)) << "type " << value;
        ASSERT_EQ(static_cast<void*>(direct), static_cast<void*>(named)) << "type " << value;
        EXPECT_EQ(classWord(named), classWord(placed)) << "type " << value;
        if (generatedPlacerFor(type) != nullptr)
            ++generatedTypes;
    }
    // The code generator's own classes are among them, not only the IR's.
    EXPECT_GT(generatedTypes, 100u);
}

} // namespace
