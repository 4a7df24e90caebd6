/* Compiled as strict C99 with -Wpedantic: the public header must be plain C. */
#include "tarnik.h"

int tarnik_header_c99_use(void) {
    HFIND h = SetFindPattern("needle");
    LPSTR hit = Find(h, "haystack with a needle", 22);
    FreeFindPattern(h);
    return hit != 0 && TARNIK_ORDINAL_FIND == 3;
}
