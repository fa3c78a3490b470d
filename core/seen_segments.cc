/*
 * Keeps a set of names in memory together with a text file that holds one name per line, and has
 * the text parsing this rests on. `load` fills the set from the file, replacing broken UTF-8 on
 * the way; `add` writes to the file before it touches the set, so a name whose write failed is not
 * taken as seen. `adopt` takes over another list by renaming its file over this one's.
 */
#include "core/seen_segments.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "core/hex.h"
#include "core/index.h"

namespace ferrolune::index {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// The length of the valid sequence at `p` (of `left` bytes), or the negated
// length of its longest invalid prefix: the bytes one U+FFFD stands for.
int sequence(const uint8_t* p, size_t left) {
  uint8_t b = p[0];
  if (b < 0x80) return 1;
  int len;
  uint8_t lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    // After E0, a second byte below A0 would spell a code point that fits in two bytes; after ED,
    // one above 9F would spell a surrogate.
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int i = 1; i < len; ++i) {
    // Input that ends inside a sequence gives one replacement for the whole stub: E2 82 at the
    // very end returns -2.
    if (static_cast<size_t>(i) >= left) return -i;
    bool fits = i == 1 ? p[1] >= lo && p[1] <= hi : continuation(p[i]);
    if (!fits) return -i;
  }
  return len;
}

// Any failure to read, an absent file included, reads as no text.
std::string read_text(const std::filesystem::path& file) {
  auto bytes = read_file(file);
  if (!bytes || !*bytes) return {};
  return utf8_lossy(**bytes);
}

}  // namespace

std::string utf8_lossy(ByteView bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t at = 0; at < bytes.size();) {
    int n = sequence(bytes.data() + at, bytes.size() - at);
    if (n > 0) {
      out.append(reinterpret_cast<const char*>(bytes.data() + at), static_cast<size_t>(n));
      at += static_cast<size_t>(n);
    } else {
      out += kReplacement;
      at += static_cast<size_t>(-n);
    }
  }
  return out;
}

std::vector<std::string> read_names(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    // A final newline adds no empty line, but a blank line in the middle counts: "a\n\nb\n" gives
    // "a", "" and "b".
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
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
  int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail_errno("open");
  off_t before = ::lseek(fd, 0, SEEK_END);
  std::string line = name + "\n";
  auto written = write_all(fd, as_bytes(line));
  // A line cut short would run into the next name appended: take it back.
  if (!written && before >= 0) (void)::ftruncate(fd, before);
  // The write's error wins over the close's, since it came first and says more.
  if (::close(fd) != 0 && written) return fail_errno("close");
  if (!written) return written;
  names_.insert(name);
  return {};
}

Result<void> SeenSegments::adopt(SeenSegments& other) {
  if (std::rename(other.file_.c_str(), file_.c_str()) != 0) {
    if (errno != ENOENT) return fail_errno("rename");
    // ENOENT is taken to mean that the other list never wrote a file; this list's old file must go
    // too, or the next `load` would bring its names back.
    FL_CHECK(remove_if_any(file_));
  }
  names_ = std::move(other.names_);
  // A moved-from set has unspecified contents, so it is emptied explicitly.
  other.names_.clear();
  return {};
}

}  // namespace ferrolune::index
