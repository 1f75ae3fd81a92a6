// The summary that loader_bench and reader_bench add to Google Benchmark's
// console table: one line per file from the medians of its benchmarks, each
// kind's ms beside the floor and the fastest of the other libraries, and,
// with --tsv=PATH, the same figures as tab-separated values for the charts.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "test_images.h"

namespace bench {

// One file's figures, from the medians of its benchmarks.
struct SummaryRow {
  TestImage file;
  std::map<std::string, double> ms;  // median ms by kind
  double floor = 0;                  // floor_new: memory had as the loaders' own is
  std::string best_other;            // the fastest of the other libraries
  double per_floor = 0;              // the program's own kind / floor
  double per_best_other = 0;         // the program's own kind / best other
  double beyond_floor_ns = 0;        // the program's own kind - floor, in ns

  // The time beyond the floor a run-length packet; 0 for raw files.
  double ns_per_packet() const;
};

// Google Benchmark's console table (only the median, or with --best the
// least time, and the coefficient of variation of each benchmark's
// repetitions, in the order they finish, which
// random interleaving shuffles), then the program's lines from the rows of
// the files whose every kind was timed, in the order of `files`; with --tsv,
// the rows also go to a file.
//
// The TSV file's columns: file, each kind's ms, floor, OWN_per_floor,
// OWN_per_best_other, best_other, then the program's own.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  // `timed` are the benchmarks of each file beside the floor, as
  // register_benchmarks is given them: the program's own first, then the
  // other libraries. `extra_tsv_columns` names the program's own TSV
  // columns, tab-separated.
  SummaryReporter(const std::vector<Timed>& timed, std::string extra_tsv_columns, const Options& options,
                  std::vector<TestImage> files);

  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;

  bool tsv_failed() const { return tsv_failed_; }

 protected:
  // The kinds in the order of the table's columns: the timed ones, then
  // floor_new and floor_huge.
  const std::vector<std::string>& kinds() const { return kinds_; }
  const std::string& case_name() const { return case_; }
  // What the figures are: "median", or "best" with --best.
  std::string statistic() const { return statistic_ == "min" ? "best" : "median"; }

  // The file's name, then each kind's ms in columns of `width`.
  void print_ms(std::FILE* out, const SummaryRow& row, int width) const;

  // The lines after Google Benchmark's table.
  virtual void print(const std::vector<SummaryRow>& rows) const = 0;
  // The row's values of the program's own TSV columns, each after a tab.
  virtual void write_extra_tsv(std::FILE* out, const SummaryRow& row) const = 0;

 private:
  // The row of a file whose every kind was timed; nothing when one is
  // missing (filtered out, or failed).
  std::unique_ptr<SummaryRow> complete_row(const TestImage& file);
  void write_tsv(const std::vector<SummaryRow>& rows);

  std::vector<std::string> kinds_;
  std::vector<std::string> others_;
  std::string extra_tsv_columns_;
  std::string case_;
  std::string tsv_path_;
  std::string statistic_;  // the aggregate the rows are made of: "median", or "min" with --best
  bool tsv_failed_ = false;
  std::vector<TestImage> files_;
  std::map<std::string, std::map<std::string, double>> figures_;
};

// Runs the benchmarks that the command line picks, through `reporter` when
// the output is Google Benchmark's console table; fails if the TSV file
// cannot be written.
void run_benchmarks(const Options& options, SummaryReporter& reporter);

}  // namespace bench
