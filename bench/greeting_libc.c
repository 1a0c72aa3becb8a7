// The greeting on the C library, for comparison: one formatted print to stderr.
#include <stdio.h>

int main(void) {
    fprintf(stderr, "All your %s are belong to us.\n", "codebase");
    return 0;
}
