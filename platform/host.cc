/*
 * Reads identifiers from one-line files, the time since boot from the kernel clock, and a display
 * name from the system host name. Both ids go through first_line, so they share its trimming and
 * its failures; host_name leaves all clean-up to host_name_from.
 */
#include "platform/host.h"

#include <time.h>
#include <unistd.h>

#include <fstream>

#include "base/utf8.h"

namespace ferrolune::platform {
namespace {

Result<std::string> first_line(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) {
    return fail("can't read {}", file.string());
  }
  // The carriage return is included, so a line ending in CR LF gives the same id as one ending in
  // LF.
  auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!line.empty() && is_blank(line.back())) line.pop_back();
  size_t start = 0;
  while (start < line.size() && is_blank(line[start])) ++start;
  line.erase(0, start);
  // A blank first line fails even when later lines hold text, so a caller never gets an empty id.
  if (line.empty()) return fail("{} is empty", file.string());
  return line;
}

}  // namespace

Result<std::string> host_id(const std::filesystem::path& file) { return first_line(file); }

Result<std::string> boot_session_id(const std::filesystem::path& file) {
  return first_line(file);
}

Result<std::chrono::nanoseconds> uptime() {
  timespec ts{};
  if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return fail_errno("clock_gettime");
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

std::string host_name_from(std::optional<std::string_view> raw) {
  if (!raw) return "this-mac";
  // With no NUL, find gives npos and substr keeps the whole view.
  std::string name = utf8::lossy(raw->substr(0, raw->find('\0')));
  // Taken off repeatedly: "studio.local.local" becomes "studio", and ".local" alone becomes empty.
  constexpr std::string_view kLocal = ".local";
  while (name.ends_with(kLocal)) name.resize(name.size() - kLocal.size());
  return name;
}

std::string host_name() {
  // A name that fills the buffer is not terminated: its length is the
  // buffer's.
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf) != 0) return host_name_from(std::nullopt);
  return host_name_from(std::string_view(buf, sizeof buf));
}

}  // namespace ferrolune::platform
