#pragma once
// Google Benchmark's usual table, then a summary the program prints from the
// seconds per iteration of each benchmark (with repetitions, the best one).
// The summary is where a bench states its ratios against a baseline.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kelvra::bench {

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  using Summary = std::function<void(const SummaryReporter&)>;
  explicit SummaryReporter(Summary summary) : summary_(std::move(summary)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0 || r.real_accumulated_time <= 0) continue;
      const double t = r.real_accumulated_time / static_cast<double>(r.iterations);
      auto [it, fresh] = seconds_.try_emplace(r.run_name.function_name, t);
      if (!fresh) it->second = std::min(it->second, t);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (summary_) summary_(*this);
  }

  // Seconds per iteration of a benchmark by name; 0 when it did not run.
  double seconds(const std::string& name) const {
    auto it = seconds_.find(name);
    return it == seconds_.end() ? 0.0 : it->second;
  }
  // a / b, or 0 when b did not run.
  double ratio(const std::string& a, const std::string& b) const {
    const double base = seconds(b);
    return base > 0 ? seconds(a) / base : 0.0;
  }
  const std::map<std::string, double>& all() const { return seconds_; }

 private:
  Summary summary_;
  std::map<std::string, double> seconds_;
};

// A bench program's main: the registered benchmarks, then the summary.
inline int run_with_summary(int argc, char** argv, SummaryReporter::Summary summary) {
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter(std::move(summary));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace kelvra::bench
