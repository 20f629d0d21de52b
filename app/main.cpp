// Entry of the workspace program.

#include <cstdio>

int main() {
    std::printf("Quellhaven 0.1.0\n");
    return 0;
}
