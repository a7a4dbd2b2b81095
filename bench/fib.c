/* Doubly recursive Fibonacci: calls and returns. */
#include "kernel.h"

/* Computes one Fibonacci number by plain recursion without stored results, so the call count grows
   exponentially with n. */
static uint32_t fib(uint32_t n)
{
    return n < 2 ? n : fib(n - 1) + fib(n - 2);
}

int main(int argc, char** argv)
{
    long n = kernelSize(argc, argv, 30);
    uint32_t sum = CHECKSUM_START;
    sum = foldChecksum(sum, fib((uint32_t)n));
    printChecksum("fib", sum);
    return 0;
}
