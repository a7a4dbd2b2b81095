/* FRSTOR from an image whose later bytes lie on a page the program cannot read yet: the fault's
 * handler makes the page readable and returns, and FRSTOR runs again from its start, loading the
 * whole image. The table places the page boundary at each part of the image: inside the
 * environment, between it and the registers, among the registers. */
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

static unsigned char* pages;
static volatile int faults;

static void onFault(int signo)
{
    (void)signo;
    ++faults;
    mprotect(pages + 4096, 4096, PROT_READ | PROT_WRITE);
}

typedef unsigned char Image[108];

int main(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onFault;
    sigaction(SIGSEGV, &action, 0);
    pages = mmap(0, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED)
        return 1;
    static const int kBytesBeforeBoundary[] = {12, 28, 38, 68, 98};
    for (unsigned c = 0; c < sizeof kBytesBeforeBoundary / sizeof kBytesBeforeBoundary[0]; c++) {
        Image* image = (Image*)(pages + 4096 - kBytesBeforeBoundary[c]);
        double out[4];
        faults = 0;
        mprotect(pages + 4096, 4096, PROT_READ | PROT_WRITE);
        /* Rounding up in the saved control word, three values on the stack. */
        unsigned short control = 0x0b7f;
        __asm__ volatile("fldcw %1\n\tfldpi\n\tfld1\n\tfldl2e\n\tfnsave %0"
                         : "=m"(*image)
                         : "m"(control));
        mprotect(pages + 4096, 4096, PROT_NONE);
        unsigned short restored = 0;
        __asm__ volatile("frstor %5\n\tfnstcw %4\n\tfstpl %0\n\tfstpl %1\n\tfld1\n\tfdivl %6\n\t"
                         "fstpl %3\n\tfstpl %2"
                         : "=m"(out[0]), "=m"(out[1]), "=m"(out[2]), "=m"(out[3]), "=m"(restored)
                         : "m"(*image), "m"(out[0]));
        unsigned short initial = 0x037f;
        __asm__ volatile("fldcw %0" : : "m"(initial));
        printf("%d bytes before the boundary: %.17g %.17g %.17g 1/x %.17g control %#x faults %d\n",
               kBytesBeforeBoundary[c], out[0], out[1], out[2], out[3], restored, faults);
    }
    return 0;
}
