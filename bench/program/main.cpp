// Entry of the benchmark program: the fixed phases on this machine, one line per
// phase, and the report file when "--json <path>" is given.

#include <iostream>
#include <string>
#include <vector>

#include "bench/bench_config.h"
#include "bench/bench_report.h"
#include "bench/benchmark_run.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + (argc > 0 ? argc : 0));
    const std::string report_path = qh::bench::report_path_from_arguments(args);
    return qh::bench::run_benchmark(qh::bench::BenchConfig{}, report_path, std::cout, std::cerr);
}
