// The large opt-in oracle run: millions of random cases per operation against exact rational
// arithmetic. Usage: fxp_oracle [cases per operation, default 1000000] [seed] [name filter]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "FxpOracle.h"

int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  const uint64_t cases = argc > 1 ? std::strtoull(argv[1], nullptr, 0) : 1000000;
  const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 0) : static_cast<uint64_t>(Clock::now().time_since_epoch().count());
  std::printf("fxp_oracle: %llu cases per operation, seed %llu\n", static_cast<unsigned long long>(cases),
              static_cast<unsigned long long>(seed));
  uint64_t failed = 0;
  const std::vector<vellum::fxporacle::NamedRun> runs = vellum::fxporacle::AllRuns();
  for (size_t i = 0; i < runs.size(); ++i) {
    if (argc > 3 && runs[i].name.find(argv[3]) == std::string::npos) continue;
    const auto start = Clock::now();
    // Run i takes seed + i, as in the unit tests, so that either replays the other.
    const vellum::fxporacle::Report r = runs[i].Run(seed + i, cases);
    std::printf("%-16s %llu mismatches in %llu cases, %.1f s %s\n", runs[i].name.c_str(), static_cast<unsigned long long>(r.mismatches),
                static_cast<unsigned long long>(r.cases), std::chrono::duration<double>(Clock::now() - start).count(),
                r.firstMismatch.c_str());
    failed += r.mismatches;
  }
  return failed == 0 ? 0 : 1;
}
