// Shared helpers for benchmarks: figure lines and memory readings.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>

namespace korvane::bench {

// Prints one comparable figure: "figure NAME VALUE UNIT".
inline void figure(const std::string& name, double value, const std::string& unit) {
    std::printf("figure %s %.6g %s\n", name.c_str(), value, unit.c_str());
    std::fflush(stdout);
}

// Reads a "Vm...: N kB" line of /proc/self/status, in bytes (0 when unknown).
inline double proc_status_bytes(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    std::string prefix = std::string(key) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0) {
            return std::stod(line.substr(prefix.size())) * 1024.0;
        }
    }
    return 0.0;
}

// Current resident set size in bytes.
inline double rss_bytes() { return proc_status_bytes("VmRSS"); }

// Resets the peak resident set size (VmHWM) so the next reading covers what follows.
inline void reset_peak_rss() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
}

// Peak resident set size in bytes since start or the last reset_peak_rss.
inline double peak_rss_bytes() { return proc_status_bytes("VmHWM"); }

}  // namespace korvane::bench
