// main() of every unit-test program.
#include <gtest/gtest.h>

#include <vector>

int main(int argc, char** argv)
{
    // Death tests in the "threadsafe" style start their child with clone() on a stack of
    // GoogleTest's own, which qemu user mode does not carry through (the child aborts in the
    // heap); fork() works everywhere and the child still re-executes this program.
    std::vector<char*> args(argv, argv + argc);
    static char useFork[] = "--gtest_death_test_use_fork";
    args.insert(args.begin() + 1, useFork);
    int count = (int)args.size();
    args.push_back(nullptr);
    ::testing::InitGoogleTest(&count, args.data());
    return RUN_ALL_TESTS();
}
