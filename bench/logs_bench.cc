// The log: lines per second through `say` from 8 threads, each line
// redacted (a quoted path before an error, a web address), beside what the
// machine allows in the same run: the same lines appended by 8 threads
// under one lock with no redaction (the file's own limit), and redaction
// alone on one thread.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>

#include "core/state/logs.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace ferrolune;

const std::string kText =
    "couldn't read \"/home/anna/Projects/ferrolune-demo/build/output/report 2024.pdf\": "
    "Permission denied (os error 13), see https://example.com/help/permissions";

logs::Redactor redactor() { return logs::Redactor::of(keys::Keys::generate()); }

// One log for all threads of a run, made by thread 0 before the others
// start and dropped after they end.
struct Shared {
  std::unique_ptr<testing::TempDir> dir;
  std::unique_ptr<logs::Logs> logs;
  int fd = -1;
  std::mutex mutex;
};
Shared shared;

void BM_SayRedacted(benchmark::State& state) {
  if (state.thread_index() == 0) {
    shared.dir = std::make_unique<testing::TempDir>("ferrolune-logs-bench");
    shared.logs = std::make_unique<logs::Logs>(logs::folder_in(shared.dir->path()), redactor());
  }
  for (auto _ : state) shared.logs->say("problem", kText);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  if (state.thread_index() == 0) {
    shared.logs.reset();
    shared.dir.reset();
  }
}
BENCHMARK(BM_SayRedacted)->Threads(8)->UseRealTime();

// The limit: whole lines of the same length appended under one lock.
void BM_AppendPlain(benchmark::State& state) {
  static const std::string line = logs::utc(0) + " problem " + redactor().text(kText) + "\n";
  if (state.thread_index() == 0) {
    shared.dir = std::make_unique<testing::TempDir>("ferrolune-logs-bench");
    shared.fd = ::open((shared.dir->path() / "plain.log").c_str(),
                       O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  }
  for (auto _ : state) {
    std::lock_guard lock(shared.mutex);
    benchmark::DoNotOptimize(::write(shared.fd, line.data(), line.size()));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  if (state.thread_index() == 0) {
    ::close(shared.fd);
    shared.dir.reset();
  }
}
BENCHMARK(BM_AppendPlain)->Threads(8)->UseRealTime();

void BM_RedactOnly(benchmark::State& state) {
  logs::Redactor r = redactor();
  for (auto _ : state) benchmark::DoNotOptimize(r.text(kText));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kText.size()));
}
BENCHMARK(BM_RedactOnly);

}  // namespace
