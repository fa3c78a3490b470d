// The agent's worker over a folder, for the worker benchmark script:
// `worker_run CORPUS WORK` makes a local-folder backup in WORK, starts the
// worker as the agent runs it (the change watcher, its 30 s latency, pass
// credit), waits for the first pass, then writes one file into CORPUS and
// prints the time from the write to the snapshot that holds it, and the
// seconds of that pass itself.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "agent/run/worker.h"
#include "core/state/anchor.h"
#include "core/store/local.h"
#include "platform/notifier.h"

using namespace ferrolune;
namespace fs = std::filesystem;

namespace {

// Waits until the worker has recorded a snapshot newer than `seq`; false
// after `limit`.
bool newer_than(daemon::AgentState& state, std::optional<uint64_t> seq,
                std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    auto latest = state.status.read([](const daemon::StatusGroup& s) { return s.latest_seq; });
    if (latest && (!seq || *latest > *seq)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: worker_run CORPUS WORK\n");
    return 2;
  }
  const fs::path corpus = fs::absolute(argv[1]), work = fs::absolute(argv[2]);
  const fs::path home = work / "home", state_folder = home / "Library/Application Support/Ferrolune";
  fs::create_directories(work / "backup");
  auto repo = repo::Repo::init(store::local::open(work / "backup", false), keys::Keys::generate(),
                               state_folder);
  if (!repo) {
    std::fprintf(stderr, "%s\n", repo.error().full().c_str());
    return 1;
  }
  daemon::AgentParts parts;
  parts.repo = *repo;
  parts.backup_control = std::make_shared<control::Control>();
  parts.logs = std::make_shared<logs::Logs>(logs::folder_in(state_folder),
                                            logs::Redactor::of((*repo)->keys()));
  parts.notifier = std::make_shared<platform::RecordingNotifier>();
  parts.anchor = std::make_shared<anchor::KeychainAnchor>(home);
  parts.home = home;
  parts.version = "bench";
  std::shared_ptr<daemon::AgentState> state = daemon::make_agent_state(std::move(parts));

  config::Config settings;
  settings.store = config::LocalStore{work / "backup", false};
  settings.host = "bench";
  settings.sources = {corpus};
  settings.only_sources = true;
  daemon::WorkerSeams seams = daemon::default_seams();
  seams.load_settings = [settings](daemon::AgentState&) -> Result<config::Config> {
    return settings;
  };
  std::thread worker([&] { daemon::worker_loop(*state, settings, seams); });

  if (!newer_than(*state, std::nullopt, std::chrono::seconds(3600))) return 1;
  auto first = state->status.read([](const daemon::StatusGroup& s) { return s.latest_seq; });
  // Let the first pass's own writes settle before the change.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto wrote = std::chrono::steady_clock::now();
  std::ofstream(corpus / "changed-by-worker-bench") << wrote.time_since_epoch().count();
  if (!newer_than(*state, first, std::chrono::seconds(600))) return 1;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wrote).count();
  auto list = (*repo)->snapshots(false);
  const double pass = list && !list->empty() ? list->back().stats.seconds : 0;
  std::printf("write to snapshot: %.2f s (latency %lld s)\none changed file's pass: %.3f s, %llu files\n",
              seconds, static_cast<long long>(daemon::kLatency.count()), pass,
              list && !list->empty() ? static_cast<unsigned long long>(list->back().stats.files)
                                     : 0ULL);
  std::fflush(stdout);
  fs::remove(corpus / "changed-by-worker-bench");
  state->backup_control->stop();
  worker.detach();
  std::_Exit(0);
}
