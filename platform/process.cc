/*
 * Answers questions about a process from its /proc files, a pidfd or a socket's peer credentials.
 * The readers of numbers share one path: proc builds the file name, read_file fetches the text
 * under a cap, one field is cut out, and number accepts it only if the whole of it parses. A
 * missing or malformed field becomes an error, not a default value. A pid may pass to another
 * process between calls, so a caller can pin it first, read, and then ask still_running: if so,
 * the answers belong to the pinned process.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform/read_file.h"

namespace ferrolune::platform {
namespace {

// /proc files of a process are small; these caps only guard the reads.
constexpr uint64_t kProcCap = 64 * 1024;

std::filesystem::path proc(pid_t pid, std::string_view name) {
  return std::filesystem::path("/proc") / std::to_string(pid) / name;
}

template <class T>
Result<T> number(std::string_view text, const std::filesystem::path& file, int base = 10) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // from_chars stops at the first character it can't use, so "12x" would pass as 12 without the
  // check of end. Empty text and values too large for T show up in ec.
  if (ec != std::errc() || end != text.data() + text.size()) {
    return fail("{} holds an unexpected value", file.string());
  }
  return value;
}

}  // namespace

Result<PeerCredentials> peer_credentials(int socket) {
  ucred cred{};
  socklen_t size = sizeof cred;
  // The kernel recorded these credentials when the connection was made; the process may have ended
  // since.
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) {
    return fail_errno("getsockopt SO_PEERCRED");
  }
  return PeerCredentials{cred.pid, cred.uid, cred.gid};
}

Result<Fd> pin_process(pid_t pid) {
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd < 0) return fail_errno("pidfd_open");
  return Fd(static_cast<int>(fd));
}

bool still_running(const Fd& pidfd) {
  // A pidfd becomes readable when its process ends.
  pollfd p{pidfd.get(), POLLIN, 0};
  // A timeout of 0 looks without waiting. A poll that fails returns -1 and so counts as not
  // running.
  return ::poll(&p, 1, 0) == 0;
}

Result<uint64_t> start_time(pid_t pid) {
  const auto file = proc(pid, "stat");
  Bytes raw = FL_TRY(read_file(file, kProcCap));
  std::string_view text(reinterpret_cast<const char*>(raw.data()), raw.size());
  // The name in parentheses may hold anything, ")" and blanks included.
  size_t close = text.rfind(')');
  if (close == std::string_view::npos) return fail("{} holds an unexpected value", file.string());
  // From "42 (a) b) S 1 ..." this leaves " S 1 ...", because the search ran from the back.
  std::string_view rest = text.substr(close + 1);
  // After the name: state is field 3, the start time field 22.
  for (int field = 3; field <= 22; ++field) {
    size_t begin = rest.find_first_not_of(' ');
    if (begin == std::string_view::npos) break;
    rest.remove_prefix(begin);
    size_t end = rest.find_first_of(" \n");
    std::string_view value = rest.substr(0, end);
    if (field == 22) return number<uint64_t>(value, file);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  return fail("{} holds an unexpected value", file.string());
}

namespace {

// The value of one "Key:\tvalue" line of a process's status file, blanks
// before it left out.
Result<std::string> status_field(pid_t pid, std::string_view key) {
  const auto file = proc(pid, "status");
  Bytes raw = FL_TRY(read_file(file, kProcCap));
  std::string_view text(reinterpret_cast<const char*>(raw.data()), raw.size());
  // The newline ties the key to the start of a line, so it can't match the tail of a longer key. A
  // key on the file's very first line would not be found.
  const std::string line = fmt::format("\n{}:", key);
  size_t at = text.find(line);
  if (at == std::string_view::npos) return fail("{} says nothing of {}", file.string(), key);
  std::string_view value = text.substr(at + line.size());
  value = value.substr(0, value.find('\n'));
  size_t begin = value.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return fail("{} holds an unexpected value", file.string());
  return std::string(value.substr(begin));
}

}  // namespace

Result<pid_t> tracer(pid_t pid) {
  std::string value = FL_TRY(status_field(pid, "TracerPid"));
  return number<pid_t>(value, proc(pid, "status"));
}

Result<mode_t> umask_of(pid_t pid) {
  std::string value = FL_TRY(status_field(pid, "Umask"));
  // The kernel writes the mask in octal: "0022" gives 18.
  return number<mode_t>(value, proc(pid, "status"), 8);
}

Result<std::filesystem::path> executable_path(pid_t pid) {
  const auto link = proc(pid, "exe");
  std::error_code ec;
  // Once the file is unlinked the kernel adds " (deleted)" to this text, so the result need not
  // name an existing file.
  auto target = std::filesystem::read_symlink(link, ec);
  if (ec) return fail(Error::os(ec.value(), "readlink", link));
  return target;
}

Result<Fd> open_executable(pid_t pid) {
  const auto link = proc(pid, "exe");
  int fd = ::open(link.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail_errno("open", link);
  return Fd(fd);
}

}  // namespace ferrolune::platform
