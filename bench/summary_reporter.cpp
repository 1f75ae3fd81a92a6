/*
 * Collects one time per kind and file while the benchmarks run, then turns the complete sets into
 * table rows and a TSV file. ReportRuns fills figures_, keyed by file and then kind, and Finalize
 * reads it once all runs have been reported, so the order in which benchmarks finish does not
 * matter. A derived class supplies the printed lines and the extra columns. A failed TSV write
 * only sets a flag, which run_benchmarks turns into an exception afterwards.
 */
#include "summary_reporter.h"

#include <algorithm>
#include <utility>

namespace bench {

double SummaryRow::ns_per_packet() const {
  return file.packets > 0 ? beyond_floor_ns / static_cast<double>(file.packets) : 0;
}

SummaryReporter::SummaryReporter(const std::vector<Timed>& timed, std::string extra_tsv_columns,
                                 const Options& options, std::vector<TestImage> files)
    : ConsoleReporter(OO_Tabular),
      extra_tsv_columns_(std::move(extra_tsv_columns)),
      case_(options.case_name),
      tsv_path_(options.tsv_path),
      statistic_(options.best ? "min" : "median"),
      files_(std::move(files)) {
  for (const Timed& each : timed) kinds_.push_back(each.kind);
  // Copied before the floors are appended, so a floor can never be picked as the best other.
  // `timed` must hold the program's own kind and at least one other, since complete_row takes
  // others_.front().
  others_.assign(kinds_.begin() + 1, kinds_.end());
  kinds_.push_back("floor_new");
  kinds_.push_back("floor_huge");
}

void SummaryReporter::ReportRuns(const std::vector<Run>& runs) {
  std::vector<Run> shown;
  for (const Run& run : runs) {
    if (run.run_type != Run::RT_Aggregate || run.aggregate_name == statistic_ || run.aggregate_name == "cv") {
      shown.push_back(run);
    }
  }
  if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
  for (const Run& run : runs) {
    // A failed run records nothing, which leaves its kind missing and makes complete_row drop the
    // file.
    if (run.error_occurred) continue;
    const bool chosen = run.run_type == Run::RT_Aggregate && run.aggregate_name == statistic_;
    // Without repetitions there are no aggregates, so the lone iteration supplies the figure; with
    // them, single iterations are passed over.
    const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
    if (!chosen && !single) continue;
    // Names are KIND/FILE, as register_benchmarks makes them.
    const std::string& name = run.run_name.function_name;
    const std::size_t slash = name.find('/');
    if (slash == std::string::npos) continue;
    // "floor_new/type2_24" is stored as figures_["type2_24"]["floor_new"]. The time is in the
    // run's own unit, which the rows take to be ms.
    figures_[name.substr(slash + 1)][name.substr(0, slash)] = run.GetAdjustedRealTime();
  }
}

void SummaryReporter::Finalize() {
  ConsoleReporter::Finalize();
  std::vector<SummaryRow> rows;
  for (const TestImage& file : files_) {
    if (const auto row = complete_row(file)) rows.push_back(*row);
  }
  if (rows.empty()) return;
  print(rows);
  if (!tsv_path_.empty()) write_tsv(rows);
}

void SummaryReporter::print_ms(std::FILE* out, const SummaryRow& row, int width) const {
  std::fprintf(out, "%-15s", row.file.name.c_str());
  for (const std::string& kind : kinds_) std::fprintf(out, " %*.3f", width, row.ms.at(kind));
}

std::unique_ptr<SummaryRow> SummaryReporter::complete_row(const TestImage& file) {
  std::map<std::string, double>& timed = figures_[file.name];
  for (const std::string& kind : kinds_) {
    if (timed.find(kind) == timed.end()) return nullptr;
  }
  const double own = timed[kinds_.front()];
  auto row = std::make_unique<SummaryRow>();
  row->file = file;
  row->ms = timed;
  // The floor's output memory is had as the loaders' own is: new from the
  // allocator for each load and given back after it. floor_huge, fresh huge
  // pages, is shown beside it but is not what a loader gets.
  row->floor = timed["floor_new"];
  row->best_other = others_.front();
  // The strict comparison keeps the earlier library on a tie.
  for (const std::string& other : others_) {
    if (timed[other] < timed[row->best_other]) row->best_other = other;
  }
  // With own 6 ms, floor 2 ms and best other 8 ms, this gives 3, 0.75 and 4,000,000 ns beyond the
  // floor.
  row->per_floor = own / row->floor;
  row->per_best_other = own / timed[row->best_other];
  row->beyond_floor_ns = (own - row->floor) * 1e6;
  return row;
}

// Written to PATH.tmp and renamed into place, so that a failed run never
// leaves a half-written table under the real name.
void SummaryReporter::write_tsv(const std::vector<SummaryRow>& rows) {
  const std::string temporary = tsv_path_ + ".tmp";
  std::FILE* out = std::fopen(temporary.c_str(), "w");
  if (out == nullptr) {
    tsv_failed_ = true;
    return;
  }
  const std::string& own = kinds_.front();
  std::fprintf(out, "file");
  for (const std::string& kind : kinds_) std::fprintf(out, "\t%s", kind.c_str());
  std::fprintf(out, "\tfloor\t%s_per_floor\t%s_per_best_other\tbest_other\t%s\n", own.c_str(), own.c_str(),
               extra_tsv_columns_.c_str());
  for (const SummaryRow& row : rows) {
    std::fprintf(out, "%s", row.file.name.c_str());
    for (const std::string& kind : kinds_) std::fprintf(out, "\t%.5f", row.ms.at(kind));
    std::fprintf(out, "\t%.5f\t%.4f\t%.4f\t%s", row.floor, row.per_floor, row.per_best_other, row.best_other.c_str());
    write_extra_tsv(out, row);
    std::fprintf(out, "\n");
  }
  // Read before fclose, after which the stream may not be used. fclose can itself fail while
  // flushing, so the rename comes last.
  const bool written = std::ferror(out) == 0;
  if (std::fclose(out) != 0 || !written || std::rename(temporary.c_str(), tsv_path_.c_str()) != 0) {
    std::remove(temporary.c_str());
    tsv_failed_ = true;
  }
}

void run_benchmarks(const Options& options, SummaryReporter& reporter) {
  if (options.console_format) {
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Checked only after the run, because Finalize writes the file.
    if (reporter.tsv_failed()) fail("cannot write " + options.tsv_path);
  } else {
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
}

}  // namespace bench
