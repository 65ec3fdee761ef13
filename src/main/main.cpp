// Process entry: command line, then the window.
#include <cstdio>
#include <cstring>

#include "net/http.hpp"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("korvane %s\n", KVN_VERSION);
            return 0;
        }
    }
    korvane::net::global_init();
    std::fprintf(stderr, "korvane: the window is not built yet\n");
    return 1;
}
