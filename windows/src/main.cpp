// The sorvel executable. The engine is not wired in yet: this entry only says so.
#include <cstdio>

int main() {
    std::fputs("Sorvel: the clock display is not built yet.\n", stderr);
    return 0;
}
