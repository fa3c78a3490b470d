#include "platform/mountinfo.h"

#include <fcntl.h>
#include <poll.h>

#include <charconv>
#include <optional>

#include "base/lines.h"
#include "platform/fd.h"
#include "platform/poll_thread.h"
#include "platform/read_file.h"

namespace ferrolune::platform {
namespace {

namespace fs = std::filesystem;

// Far above any real table (each mount is a line of a few hundred bytes),
// yet a bound on what a strange file system under /proc could hand us.
constexpr uint64_t kTableCap = 64ull << 20;

// The next space-separated field of `line`, or none at its end.
std::optional<std::string_view> next_field(std::string_view& line) {
  size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) return std::nullopt;
  line.remove_prefix(start);
  size_t end = line.find(' ');
  std::string_view field = line.substr(0, end);
  line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  return field;
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// Undoes the kernel's \ooo escapes; a backslash not followed by three octal
// digits stays as it is.
std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && is_octal(s[i + 1]) && is_octal(s[i + 2]) &&
        is_octal(s[i + 3])) {
      int v = (s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0');
      if (v <= 0xFF) {
        out.push_back(static_cast<char>(v));
        i += 3;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

bool parse_number(std::string_view s, uint32_t& out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

std::optional<MountEntry> parse_line(std::string_view line) {
  MountEntry e;
  auto id = next_field(line), parent = next_field(line), dev = next_field(line);
  auto root = next_field(line), point = next_field(line), options = next_field(line);
  if (!options) return std::nullopt;
  if (!parse_number(*id, e.id) || !parse_number(*parent, e.parent)) return std::nullopt;
  size_t colon = dev->find(':');
  if (colon == std::string_view::npos || !parse_number(dev->substr(0, colon), e.major) ||
      !parse_number(dev->substr(colon + 1), e.minor)) {
    return std::nullopt;
  }
  // Optional fields ("shared:1", "master:2") run up to a lone "-".
  for (;;) {
    auto f = next_field(line);
    if (!f) return std::nullopt;
    if (*f == "-") break;
  }
  auto type = next_field(line), source = next_field(line), super = next_field(line);
  if (!source) return std::nullopt;
  e.root = unescape(*root);
  e.mount_point = unescape(*point);
  e.options = std::string(*options);
  e.fs_type = unescape(*type);
  e.source = unescape(*source);
  e.super_options = super ? std::string(*super) : std::string();
  if (e.mount_point.empty() || e.mount_point[0] != '/') return std::nullopt;
  return e;
}

// The mount on top of the stack that starts with `on` at `point`: the last
// entry mounted on it there, and so on up. A table is a tree, but one read
// from elsewhere may hold a cycle, so the climb is bounded by its length.
const MountEntry* top_of(const std::vector<MountEntry>& table, const MountEntry* on,
                         std::string_view point) {
  for (size_t step = 0; step < table.size(); ++step) {
    const MountEntry* above = nullptr;
    for (auto it = table.rbegin(); it != table.rend() && above == nullptr; ++it) {
      if (it->parent == on->id && it->mount_point == point && &*it != on) above = &*it;
    }
    if (above == nullptr) break;
    on = above;
  }
  return on;
}

// The namespace's root: a "/" mount whose parent is not in the table.
const MountEntry* root_mount(const std::vector<MountEntry>& table) {
  for (const MountEntry& e : table) {
    if (e.mount_point != "/") continue;
    bool parent_listed = false;
    for (const MountEntry& p : table)
      parent_listed = parent_listed || (p.id == e.parent && &p != &e);
    if (!parent_listed) return &e;
  }
  return nullptr;
}

}  // namespace

bool has_option(std::string_view options, std::string_view option) {
  while (!options.empty()) {
    size_t comma = options.find(',');
    if (options.substr(0, comma) == option) return true;
    if (comma == std::string_view::npos) break;
    options.remove_prefix(comma + 1);
  }
  return false;
}

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> table;
  for (std::string_view line : lines::split(text)) {
    if (auto e = parse_line(line)) table.push_back(std::move(*e));
  }
  return table;
}

std::vector<MountEntry> read_mountinfo(const fs::path& table) {
  Result<Bytes> bytes = read_file(table, kTableCap);
  if (!bytes || bytes->size() > kTableCap) return {};
  return parse_mountinfo(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

const MountEntry* mount_holding(const std::vector<MountEntry>& table, const fs::path& path) {
  const MountEntry* at = root_mount(table);
  if (at == nullptr || !path.is_absolute()) return nullptr;
  at = top_of(table, at, "/");
  std::string prefix;
  for (const fs::path& part : path.relative_path()) {
    if (part.empty()) continue;
    prefix += '/';
    prefix += part.native();
    at = top_of(table, at, prefix);
  }
  return at;
}

struct MountChanges::State {
  Fd table;
  std::unique_ptr<PollThread> thread;
};

MountChanges::MountChanges(std::unique_ptr<State> state) : state_(std::move(state)) {}
MountChanges::~MountChanges() { state_->thread.reset(); }

Result<std::unique_ptr<MountChanges>> MountChanges::start(std::function<void()> on_change,
                                                          const fs::path& table) {
  auto state = std::make_unique<State>();
  state->table = Fd(::open(table.c_str(), O_RDONLY | O_CLOEXEC));
  if (!state->table.ok()) return fail_errno("open", table);
  // The kernel resets the flag as it reports it, so the handler needs no read.
  state->thread = FL_TRY(PollThread::start(state->table.get(), POLLPRI, std::move(on_change)));
  return std::unique_ptr<MountChanges>(new MountChanges(std::move(state)));
}

}  // namespace ferrolune::platform
