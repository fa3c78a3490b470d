/*
 * Runs the s3rver script under node as a child process and hands tests its address. start()
 * launches it with its output going to files in a temporary folder, polls that output for the
 * port, then sends requests until one succeeds; the order is fixed, since endpoint() needs the
 * port. The object exists before the launch, so when a later step throws, its destructor still
 * stops the server. pid_ names both the process and its group, and is -1 when there is nothing to
 * stop.
 */
#include "tests/support/s3rver.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "core/store/http_client.h"

// Handed to posix_spawn, so that the server gets this process's environment.
extern char** environ;

namespace ferrolune::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Counted afresh for each of the two waits in start(), the one for the port and the one for an
// answer.
constexpr auto kStartLimit = std::chrono::seconds(30);
constexpr auto kStopLimit = std::chrono::seconds(5);
constexpr milliseconds kStep{20};

fs::path module_script() {
  return fs::path(FERROLUNE_SOURCE_DIR) / "tests/tools/node_modules/s3rver/bin/s3rver.js";
}

std::optional<fs::path> find_node() {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    // An empty entry in PATH means the current folder, as it does to a shell: "/usr/bin::/opt" has
    // one between its two folders.
    fs::path candidate = fs::path(folder.empty() ? "." : folder) / "node";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// A file that isn't there reads as empty, so a caller that polls simply tries again.
std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::optional<std::string> S3rver::unavailable() {
  if (!find_node()) return "node is not on the PATH: run scripts/setup to install it";
  if (!fs::exists(module_script())) {
    return fmt::format("s3rver is not installed at {}: run scripts/setup", module_script().string());
  }
  return std::nullopt;
}

bool S3rver::required() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

std::unique_ptr<S3rver> S3rver::start(const std::vector<std::string>& buckets) {
  if (auto why = unavailable()) throw std::runtime_error(*why);
  // The constructor is private, so make_unique can't be used.
  std::unique_ptr<S3rver> s(new S3rver());
  s->launch(buckets);
  s->port_ = s->wait_for_port();
  s->wait_until_answering();
  return s;
}

void S3rver::launch(const std::vector<std::string>& buckets) {
  std::string node = find_node()->string();
  std::string script = module_script().string();
  std::string data = (dir_ / "data").string();
  // s3rver makes its continuation tokens with DES, which Node's OpenSSL 3
  // offers only from its legacy provider.
  std::vector<std::string> args = {node, "--openssl-legacy-provider", script, "-d", data, "-a",
                                   "127.0.0.1", "-p", "0", "--silent"};
  for (const auto& b : buckets) {
    args.push_back("--configure-bucket");
    args.push_back(b);
  }
  std::vector<char*> argv;
  // These pointers lead into the strings of `args`, which must not change or go away until the
  // spawn is done.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // Both files are opened in the child: wait_for_port() looks for the port in the first and puts
  // the second into its error message.
  posix_spawn_file_actions_addopen(&files, 1, (dir_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&files, 2, (dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);  // a group of its own, to stop it whole
  int rc = posix_spawn(&pid_, node.c_str(), &files, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself instead of setting errno.
  if (rc != 0) throw std::runtime_error(fmt::format("can't start s3rver: error {}", rc));
}

// s3rver prints "S3rver listening on 127.0.0.1:<port>" once it listens.
uint16_t S3rver::wait_for_port() const {
  const std::string mark = "S3rver listening on 127.0.0.1:";
  for (auto deadline = Clock::now() + kStartLimit; Clock::now() < deadline;) {
    std::string out = read_file(dir_ / "stdout");
    size_t at = out.find(mark);
    // Waits for the end of the line too: with "49152" only half written, "49" would pass for the
    // port.
    if (at != std::string::npos && out.find('\n', at) != std::string::npos) {
      return static_cast<uint16_t>(std::stoul(out.substr(at + mark.size())));
    }
    // Zeroed because waitid also returns 0 while the child still runs; si_pid then stays 0 and
    // doesn't match. WNOWAIT leaves an ended child unreaped, which stop() relies on.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid_) {
      break;  // it ended; stop() reaps it
    }
    std::this_thread::sleep_for(kStep);
  }
  throw std::runtime_error("s3rver did not start: " + read_file(dir_ / "stderr"));
}

void S3rver::wait_until_answering() const {
  store::http::Client client;
  for (auto deadline = Clock::now() + kStartLimit; Clock::now() < deadline;) {
    auto answer = client.send(store::http::Request{store::http::Method::Get, endpoint() + "/", {}, {}, {}});
    // A failed connection or another status just means trying again until the limit.
    if (answer && answer->status == 200) return;
    std::this_thread::sleep_for(kStep);
  }
  throw std::runtime_error("s3rver does not answer on " + endpoint());
}

S3rver::~S3rver() { stop(); }

// The group is killed while its leader is a zombie not yet reaped, so that
// its id cannot have been taken by another process.
void S3rver::stop() {
  // Without this, a pid_ of -1 would send the signals below to process 1, and 0 to this process's
  // own group.
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  ::kill(-pid_, SIGCONT);  // a stopped server takes the SIGTERM only once it runs
  // Gives the leader up to five seconds to end by itself. The SIGKILL follows either way, for
  // anything in the group that outlived it.
  for (auto deadline = Clock::now() + kStopLimit; Clock::now() < deadline;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid_) {
      break;
    }
    std::this_thread::sleep_for(kStep);
  }
  ::kill(-pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  // Makes a second stop() do nothing.
  pid_ = -1;
}

// Works on the whole group and needs a running server. A server left stopped can still be ended,
// as stop() wakes it.
void S3rver::stop_answering() const { ::kill(-pid_, SIGSTOP); }

void S3rver::answer_again() const { ::kill(-pid_, SIGCONT); }

std::string S3rver::endpoint() const { return fmt::format("http://127.0.0.1:{}", port_); }

void S3rver::plant(const std::string& bucket, const std::string& key, uint64_t size) const {
  // The key "a/b" in bucket "c" becomes data/c/a/b._S3rver_object, so the slashes of a key turn
  // into folders.
  fs::path object = dir_ / "data" / bucket / (key + "._S3rver_object");
  fs::create_directories(object.parent_path());
  int fd = ::open(object.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
  // Growing an empty file this way writes no data; the gap reads as zeros.
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    throw std::runtime_error("can't plant " + object.string());
  }
  ::close(fd);
  // Spares s3rver reading the whole object to work out its checksum.
  std::ofstream(object.string() + ".md5") << "00000000000000000000000000000000";
}

}  // namespace ferrolune::testing
