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

// The names of the list's text: its lines that are whole (ended by their
// line feed), not empty and free of NUL bytes. A power cut can leave an
// append short, or its length landed and its bytes zeros; read as a name,
// such a line would stand for a segment gone from storage.
std::vector<std::string> names_in(std::string_view text) {
  size_t last = text.rfind('\n');
  text = last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
  std::vector<std::string> names = read_names(text);
  std::erase_if(names, [](const std::string& line) {
    return line.empty() || line.find('\0') != std::string::npos;
  });
  return names;
}

// Opens the list for appending and for reading; `made` says
// whether this call created it.
Result<platform::Fd> open_list(const std::filesystem::path& file, bool& made) {
  constexpr int kFlags = O_RDWR | O_APPEND | O_CLOEXEC;
  platform::Fd fd(platform::disk().open(file.c_str(), kFlags, 0));
  made = !fd.ok() && errno == ENOENT;
  if (made) {
    fd = platform::Fd(
        platform::disk().open(file.c_str(), kFlags | O_CREAT | O_EXCL, platform::kPrivateFile));
  }
  if (!fd.ok()) return fail_errno("open", file);
  return fd;
}

// Where the list's last whole line ends, cutting off anything after it: a
// line a power cut left torn, which the next name must not finish.
Result<off_t> cut_torn_line(int fd, off_t end, const std::filesystem::path& file) {
  Bytes bytes(static_cast<size_t>(end));
  FL_CHECK(platform::read_exact_at(fd, bytes, 0, file));
  std::string_view text = as_text(bytes);
  size_t last = text.rfind('\n');
  off_t whole = last == std::string_view::npos ? 0 : static_cast<off_t>(last + 1);
  if (whole == end) return end;
  while (platform::disk().ftruncate(fd, whole) != 0) {
    if (errno != EINTR) return fail_errno("ftruncate", file);
  }
  return whole;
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
  for (std::string& name : names_in(read_text(file))) list.names_.insert(std::move(name));
  list.file_ = std::move(file);
  return list;
}

Result<void> SeenSegments::add(const std::string& name) {
  bool made = false;
  platform::Fd fd = FL_TRY(open_list(file_, made));
  off_t end = ::lseek(fd.get(), 0, SEEK_END);
  if (end < 0) return fail_errno("lseek", file_);
  end = FL_TRY(cut_torn_line(fd.get(), end, file_));
  std::string line = name + "\n";
  if (auto written = platform::write_all(fd.get(), as_bytes(line)); !written) {
    // A line cut short would run into the next name appended: take it back.
    (void)platform::disk().ftruncate(fd.get(), end);
    return context(std::move(written), fmt::format("writing {}", file_.string()));
  }
  // Synced, so that the next opening finds this line whole rather than a
  // torn one to pass over and a segment to read again.
  FL_CHECK_CTX(fmt::format("syncing {}", file_.string()), platform::sync_fd(fd.get(), file_));
  if (made) FL_CHECK(platform::sync_folder(file_.parent_path()));
  names_.insert(name);
  return {};
}

Result<void> SeenSegments::adopt(SeenSegments& other) {
  if (platform::disk().rename(other.file_.c_str(), file_.c_str()) != 0) {
    if (errno != ENOENT) return fail_errno("rename", other.file_);
    FL_CHECK(remove_if_any(file_));
  }
  FL_CHECK(platform::sync_folder(file_.parent_path()));
  names_ = std::move(other.names_);
  other.names_.clear();
  return {};
}

}  // namespace ferrolune::index
