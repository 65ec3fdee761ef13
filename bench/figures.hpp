// Shared helpers for benchmarks: figure lines and memory readings.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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
inline double rss_bytes() {
    return proc_status_bytes("VmRSS");
}

// Resets the peak resident set size (VmHWM) so the next reading covers what follows.
inline void reset_peak_rss() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
}

// Resident pages mapped from files (code and data of the program and its libraries), in bytes.
inline double file_rss_bytes() {
    return proc_status_bytes("RssFile");
}

// Peak resident set size in bytes since start or the last reset_peak_rss.
inline double peak_rss_bytes() {
    return proc_status_bytes("VmHWM");
}

// One figure taken straight from a benchmark's CPU time, in the unit the benchmark reports in.
struct TimeFigure {
    std::string benchmark;  // full run name, e.g. "BM_Pick/1"
    std::string figure;
    std::string unit;
};

// Console output as usual, and each finished run handed to a callback that prints its figures.
class FigureReporter : public benchmark::ConsoleReporter {
public:
    using OnRun = std::function<void(const Run&)>;

    explicit FigureReporter(OnRun on_run) : on_run_(std::move(on_run)) {}

    // Prints one figure per listed benchmark: its adjusted CPU time.
    explicit FigureReporter(std::vector<TimeFigure> table)
        : on_run_([table = std::move(table)](const Run& r) {
              const std::string name = r.benchmark_name();
              for (const TimeFigure& t : table) {
                  if (name == t.benchmark) {
                      figure(t.figure, r.GetAdjustedCPUTime(), t.unit);
                  }
              }
          }) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            on_run_(r);
        }
    }

private:
    OnRun on_run_;
};

// Runs the benchmarks selected on the command line through `reporter`.
inline void run_benchmarks(int& argc, char** argv, benchmark::BenchmarkReporter& reporter) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}

}  // namespace korvane::bench
