// Prints the processor's built-in default layout states as one JSON array indexed by input
// channel count (0 to 32), null where the processor has none; the page tests compare the
// catalogue's defaults with it.
#include "BRM_DefaultLayouts.h"

#include <cstdio>

int main()
{
    std::printf("[");
    for (int n = 0; n <= 32; ++n) {
        const char* text = BRM::defaultLayoutFor(n);
        std::printf("%s%s", n ? ",\n" : "", text ? text : "null");
    }
    std::printf("]\n");
    return 0;
}
