// The inspector's subcommands, callable without a process so that tests drive them directly.
#pragma once

#include <ostream>
#include <span>
#include <string>

namespace korvane::inspect {

// Runs one command line (without the program name): "catalog", "gtfs" or "rt" and their arguments.
// Writes results to out and error texts to err; returns the exit status (0 on success, 1 on any failure or
// usage error). An allocation that fails is such a failure, reported as "mémoire insuffisante" (the
// window's wording).
int run(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace korvane::inspect
