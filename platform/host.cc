#include "platform/host.h"

#include <time.h>

#include <fstream>

namespace ferrolune::platform {
namespace {

Result<std::string> first_line(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) {
    return fail("can't read {}", file.string());
  }
  auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!line.empty() && is_blank(line.back())) line.pop_back();
  size_t start = 0;
  while (start < line.size() && is_blank(line[start])) ++start;
  line.erase(0, start);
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

}  // namespace ferrolune::platform
