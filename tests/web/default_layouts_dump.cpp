// Prints the default layout state the processor applies for each input channel count as one JSON
// array indexed by that count (0 to 32), null where it applies none; the page tests compare the
// catalogue's defaults with it.
#include "BRM_DefaultLayouts.h"

#include <cstdio>
#include <string>

int main()
{
    std::printf("[");
    for (int n = 0; n <= 32; ++n) {
        const std::string text = BRM::defaultLayoutText(n);
        std::printf("%s%s", n ? ",\n" : "", text.empty() ? "null" : text.c_str());
    }
    std::printf("]\n");
    return 0;
}
