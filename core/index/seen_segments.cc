#include "core/index/seen_segments.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "base/hex.h"
#include "base/lines.h"
#include "base/utf8.h"
#include "core/index/index_files.h"
#include "platform/durable.h"
#include "platform/fd.h"

namespace ferrolune::index {
namespace {

// Any failure to read, an absent file included, reads as no text.
std::string read_text(const std::filesystem::path& file) {
  auto bytes = read_file(file);
  if (!bytes || !*bytes) return {};
  return utf8::lossy(as_text(**bytes));
}

}  // namespace

std::vector<std::string> read_names(std::string_view text) {
  std::vector<std::string> names;
  for (std::string_view line : lines::split(text)) names.emplace_back(line);
  return names;
}

std::set<Id16> read_ids(std::string_view text) {
  std::set<Id16> ids;
  for (const std::string& line : read_names(text)) {
    if (auto id = hex::decode_id(line)) ids.insert(*id);
  }
  return ids;
}

SeenSegments SeenSegments::load(std::filesystem::path file) {
  SeenSegments list;
  for (std::string& name : read_names(read_text(file))) list.names_.insert(std::move(name));
  list.file_ = std::move(file);
  return list;
}

Result<void> SeenSegments::add(const std::string& name) {
  int fd = platform::disk().open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail_errno("open", file_);
  off_t before = ::lseek(fd, 0, SEEK_END);
  std::string line = name + "\n";
  auto written = platform::write_all(fd, as_bytes(line));
  // A line cut short would run into the next name appended: take it back.
  if (!written && before >= 0) (void)platform::disk().ftruncate(fd, before);
  if (::close(fd) != 0 && written) return fail_errno("close", file_);
  if (!written) return context(std::move(written), fmt::format("writing {}", file_.string()));
  names_.insert(name);
  return {};
}

Result<void> SeenSegments::adopt(SeenSegments& other) {
  if (platform::disk().rename(other.file_.c_str(), file_.c_str()) != 0) {
    if (errno != ENOENT) return fail_errno("rename", other.file_);
    FL_CHECK(remove_if_any(file_));
  }
  names_ = std::move(other.names_);
  other.names_.clear();
  return {};
}

}  // namespace ferrolune::index
