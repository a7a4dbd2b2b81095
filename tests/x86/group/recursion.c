/* Recursion: a naive Fibonacci and the Ackermann function, called often enough that their
   bodies become hot. */
#include <stdio.h>

static unsigned fib(unsigned n)
{
    return n < 2 ? n : fib(n - 1) + fib(n - 2);
}

static unsigned ackermann(unsigned m, unsigned n)
{
    if (m == 0)
        return n + 1;
    if (n == 0)
        return ackermann(m - 1, 1);
    return ackermann(m - 1, ackermann(m, n - 1));
}

int main(void)
{
    printf("fib(24) %u\n", fib(24));
    printf("ackermann(2, 300) %u\n", ackermann(2, 300));
    return 0;
}
