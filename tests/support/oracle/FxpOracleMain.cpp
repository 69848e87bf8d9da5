// The large opt-in oracle run: millions of random cases per operation against exact rational
// arithmetic. Usage: fxp_oracle [cases per operation, default 1000000] [seed] [name filter]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "FxpOracle.h"

int main(int argc, char** argv) {
  const uint64_t cases = argc > 1 ? std::strtoull(argv[1], nullptr, 0) : 1000000;
  const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 0)
                                 : static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  const std::string filter = argc > 3 ? argv[3] : "";
  std::printf("fxp_oracle: %llu cases per operation, seed %llu\n", static_cast<unsigned long long>(cases),
              static_cast<unsigned long long>(seed));
  uint64_t failed = 0;
  const std::vector<vellum::fxporacle::NamedRun> runs = vellum::fxporacle::AllRuns();
  for (size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].name.find(filter) == std::string::npos) continue;
    const auto start = std::chrono::steady_clock::now();
    // Each run has its own seed, the one the unit tests print plus its index, so either replays the other.
    const vellum::fxporacle::Report r = runs[i].Run(seed + i, cases);
    std::printf("%-20s %10llu cases %6llu mismatches %8.1f s\n", runs[i].name.c_str(), static_cast<unsigned long long>(r.cases),
                static_cast<unsigned long long>(r.mismatches),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (r.mismatches != 0) std::printf("  first (seed %llu): %s\n", static_cast<unsigned long long>(seed + i), r.firstMismatch.c_str());
    std::fflush(stdout);
    failed += r.mismatches;
  }
  std::printf("%llu mismatches\n", static_cast<unsigned long long>(failed));
  return failed == 0 ? 0 : 1;
}
