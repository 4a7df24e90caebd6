/* A C host built against the installed package through pkg-config. */
#include <stdio.h>
#include <tarnik.h>

int main(void) {
    const char text[] = "an installed needle";
    HFIND h = SetFindPattern("needle");
    LPSTR hit = Find(h, text, (int32_t)(sizeof text - 1));
    FreeFindPattern(h);
    if (hit == NULL || hit - text != 13) return 1;
    puts("c consumer: found at 13");
    return 0;
}
