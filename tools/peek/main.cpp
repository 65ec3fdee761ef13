// korvane-inspect: what Korvane sees in a catalog, a GTFS archive or a live feed, without a map.
#include <iostream>
#include <string>
#include <vector>

#include "peek/peek.hpp"
#include "net/http.hpp"

int main(int argc, char** argv) {
    korvane::net::global_init();
    std::vector<std::string> args(argv + 1, argv + argc);
    return korvane::inspect::run(args, std::cout, std::cerr);
}
