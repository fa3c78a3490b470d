// Records: writing and reading a full `Config` in the forms the state folder
// uses (pretty for the settings file, compact for the accepted copy, parsed
// into a value first on loading), and a reply of the size the agent sends
// while a restore runs (assembled as a value, written as one line, read back
// by the front end), in records per second and bytes of text. json_bench's
// 1 MB memory copy, run beside it, is the machine's own limit.
#include <benchmark/benchmark.h>

#include <string>

#include "core/records/replies.h"
#include "core/records/settings.h"

namespace {

using namespace ferrolune;
using namespace ferrolune::config;

Config record() {
  S3Config hot{"https://s3.eu-central-1.example.com",
               "eu-central-1",
               "ferrolune-hot",
               "AKIAIOSFODNN7EXAMPLE",
               "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
               "mac/"};
  S3Config cold = hot;
  cold.bucket = "ferrolune-cold";
  Config c;
  c.store = S3Store{hot, cold};
  c.host = "Anna's MacBook Pro";
  c.sources = {"/home/anna/Documents", "/home/anna/Pictures", "/home/anna/Projects"};
  c.excluded = {"/home/anna/Projects/big-build-output"};
  c.included = {"/home/anna/Projects/big-build-output/keep"};
  c.rules_off = {"node_modules"};
  c.upload_limit_mbps = 40;
  c.threads = 8;
  c.quiet_hours = Window{{22 * 60}, {7 * 60}};
  c.blocked_networks = {BlockedNetwork{"wifi:4f2a9c", "Train Wi-Fi"}};
  c.drives = {DriveChoice{"7C1A4E2B-0000-4000-8000-1234567890AB", true}};
  return c;
}

void count(benchmark::State& state, size_t bytes) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_ConfigWriteCompact(benchmark::State& state) {
  Config c = record();
  size_t bytes = json::serialize_json(c).value().size();
  for (auto _ : state) benchmark::DoNotOptimize(json::serialize_json(c));
  count(state, bytes);
  state.counters["text_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ConfigWriteCompact);

void BM_ConfigWritePretty(benchmark::State& state) {
  Config c = record();
  size_t bytes = json::serialize_json_pretty(c).value().size();
  for (auto _ : state) benchmark::DoNotOptimize(json::serialize_json_pretty(c));
  count(state, bytes);
  state.counters["text_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ConfigWritePretty);

void BM_ConfigReadCompact(benchmark::State& state) {
  std::string text = json::serialize_json(record()).value();
  for (auto _ : state) benchmark::DoNotOptimize(json::deserialize_json<Config>(text));
  count(state, text.size());
}
BENCHMARK(BM_ConfigReadCompact);

// As the settings file is loaded: the text parsed into a value, then read.
void BM_ConfigReadPrettyThroughValue(benchmark::State& state) {
  std::string text = json::serialize_json_pretty(record()).value();
  for (auto _ : state) {
    benchmark::DoNotOptimize(json::deserialize_value<Config>(json::parse(text).value()));
  }
  count(state, text.size());
}
BENCHMARK(BM_ConfigReadPrettyThroughValue);

// A restore's status with a path, a note and 20 files that failed: about
// the size of the replies the app asks for while a restore runs.
records::RestoreStatus status_reply() {
  records::RestoreStatus s;
  s.active = true;
  s.set_path("/home/anna/Projects/website");
  s.set_dest("/home/anna/Restored");
  s.note = "Restoring from the snapshot of 12 December 2026, 09:15.";
  s.bytes_done = 1'234'567'890;
  s.bytes_total = 9'876'543'210;
  for (int i = 0; i < 20; ++i) {
    s.add_failed("/home/anna/Projects/website/assets/image-" + std::to_string(i) + ".png",
                 "the pack holding it could not be read");
  }
  return s;
}

void BM_StatusReplyWrite(benchmark::State& state) {
  records::RestoreStatus s = status_reply();
  size_t bytes = json::write_compact(json::serialize_value(s).value()).size();
  for (auto _ : state) benchmark::DoNotOptimize(json::write_compact(json::serialize_value(s).value()));
  count(state, bytes);
  state.counters["text_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_StatusReplyWrite);

void BM_StatusReplyRead(benchmark::State& state) {
  std::string text = json::write_compact(json::serialize_value(status_reply()).value());
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        json::deserialize_value<records::RestoreStatus>(json::parse(text).value()));
  }
  count(state, text.size());
}
BENCHMARK(BM_StatusReplyRead);

}  // namespace
