// JSON forms: write and read of a settings-sized record (a few hundred
// bytes) and of a 1 MB value, in MB/s of text; a memory copy of the same
// 1 MB gives the machine's own limit in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/json/json_record.h"
#include "tests/core/json/json_test_records.h"

namespace {

using namespace ferrolune::json;
using namespace ferrolune::json::testing;

// Each call builds the same values, so a text length measured once before a timing loop holds for
// every pass through it.
Settings record() {
  Settings s;
  s.store = S3Store{Bucket{"https://s3.eu-central-1.example.com", "ferrolune-hot", "mac/"},
                    Bucket{"https://s3.eu-central-1.example.com", "ferrolune-cold", "mac/"}};
  s.host = "Anna's MacBook Pro";
  s.sources = {"/Users/anna/Documents", "/Users/anna/Pictures", "/Users/anna/Projects"};
  s.excluded = {"/Users/anna/Projects/big-build-output"};
  s.rules_off = {"node_modules"};
  s.upload_limit_mbps = 40;
  s.threads = 8;
  s.quiet_hours = Window{22 * 60, 7 * 60};
  s.drives = {Drive{"7C1A4E2B-0000-4000-8000-1234567890AB", true}};
  return s;
}

// About 1 MB: snapshot-like objects with strings, integers, doubles and ids.
Value big_value() {
  Value list = Value::array();
  std::string text;
  // The size test sees only the text from the last refresh, so the list grows 64 objects at a
  // time: 1 object after i = 0, 65 after i = 64. The loop can end only right after a refresh, so
  // the last text is that of the whole returned list.
  for (int i = 0; text.size() < (1 << 20); ++i) {
    Value snap = Value::object();
    // The product wraps at 32 bits, so only the last 8 of the 32 hex digits vary: i = 1 ends in
    // 9e3779b1, i = 2 in 3c6ef362. The multiplier is odd, so ids don't repeat.
    snap["id"] = fmt::format("{:032x}", static_cast<unsigned>(i) * 2654435761u);
    snap["seq"] = static_cast<uint64_t>(i);
    snap["time_unix"] = uint64_t{1700000000} + static_cast<uint64_t>(i) * 3600;
    snap["host"] = "Anna's MacBook Pro";
    Value root = Value::object();
    // The escapes are two-byte UTF-8 letters, so the text isn't pure ASCII.
    root["path"] = fmt::format("/Users/anna/Documents/folder {} \xc3\xa9t\xc3\xa9", i);
    root["tree"] = Value::array();
    // The mask keeps each number in 0 to 255, one to three digits: i = 10, b = 15 gives 415 & 255
    // = 159.
    for (int b = 0; b < 16; ++b) root["tree"].push_back(static_cast<uint64_t>((i * 31 + b * 7) & 255));
    snap["roots"] = Value::array({root});
    Value stats = Value::object();
    stats["files"] = static_cast<uint64_t>(i * 17);
    // Widened before multiplying: as an int the product would overflow from i = 18
    // (2,222,222,202).
    stats["bytes"] = static_cast<uint64_t>(i) * 123456789;
    // Sevenths mostly have no short decimal form, so the writer must produce long doubles; i = 7
    // gives a plain 13.5.
    stats["seconds"] = 12.5 + i / 7.0;
    stats["errors"] = 0;
    snap["stats"] = stats;
    list.push_back(snap);
    if (i % 64 == 0) text = write_compact(list);
  }
  return list;
}

void BM_RecordWriteCompact(benchmark::State& state) {
  Settings s = record();
  // Measured outside the timed loop; times the iterations it gives the rate in bytes of text.
  size_t bytes = serialize_json(s).value().size();
  for (auto _ : state) benchmark::DoNotOptimize(serialize_json(s));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["text_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RecordWriteCompact);

void BM_RecordWritePretty(benchmark::State& state) {
  Settings s = record();
  // The pretty text's own length, so its layout whitespace counts towards the rate.
  size_t bytes = serialize_json_pretty(s).value().size();
  for (auto _ : state) benchmark::DoNotOptimize(serialize_json_pretty(s));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_RecordWritePretty);

void BM_RecordRead(benchmark::State& state) {
  std::string text = serialize_json(record()).value();
  for (auto _ : state) benchmark::DoNotOptimize(deserialize_json<Settings>(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RecordRead);

void BM_RecordValueRoundTrip(benchmark::State& state) {
  Settings s = record();
  // No text is made in the timed loop. The compact length only serves as a yardstick, so the rate
  // compares with those of the text benchmarks.
  size_t bytes = serialize_json(s).value().size();
  for (auto _ : state) {
    benchmark::DoNotOptimize(deserialize_value<Settings>(serialize_value(s).value()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_RecordValueRoundTrip);

void BM_ValueWrite1MB(benchmark::State& state) {
  Value v = big_value();
  size_t bytes = write_compact(v).size();
  for (auto _ : state) benchmark::DoNotOptimize(write_compact(v));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["text_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ValueWrite1MB)->Unit(benchmark::kMicrosecond);

void BM_ValueRead1MB(benchmark::State& state) {
  std::string text = write_compact(big_value());
  // Each pass also pays for destroying the tree it built.
  for (auto _ : state) benchmark::DoNotOptimize(parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ValueRead1MB)->Unit(benchmark::kMicrosecond);

// A 1 MB list of records read straight from text: no value tree is built.
void BM_RecordListRead1MB(benchmark::State& state) {
  std::vector<Settings> list;
  std::string text;
  while (text.size() < (1 << 20)) {
    // Only the 64 new slots are filled with copies; the whole list is then written again, so the
    // text passes 1 MiB by less than 64 records.
    list.resize(list.size() + 64, record());
    text = serialize_json(list).value();
  }
  for (auto _ : state) benchmark::DoNotOptimize(deserialize_json<std::vector<Settings>>(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RecordListRead1MB)->Unit(benchmark::kMicrosecond);

// The machine's limit for comparison: copying the same 1 MB.
void BM_Memcpy1MB(benchmark::State& state) {
  std::vector<char> from(1 << 20, 'x'), to(1 << 20);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    // Makes the compiler treat the copied bytes as observed, so it can't drop the memcpy.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * from.size()));
}
BENCHMARK(BM_Memcpy1MB)->Unit(benchmark::kMicrosecond);

}  // namespace
