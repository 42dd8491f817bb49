#include <cstdio>

int main() {
    std::puts("Vorkal: the main window is not built yet.");
    return 0;
}
