/*
 * Reads, writes and removes the one file that holds the master key and the digest lines, and turns
 * its text into a KeyItem and back. read_item fetches and checks the text, and parse splits it;
 * the questions about the key and save_master_key all go through read, while write_item puts an
 * item on disk. Nothing is cached between calls, so each one sees the file as it is at that
 * moment.
 */
#include "core/state/keychain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "base/hex.h"
#include "base/lines.h"
#include "base/state_names.h"
#include "base/utf8.h"
#include "core/records/path_text.h"
#include "core/repo/state_folder.h"
#include "platform/durable.h"
#include "platform/fd.h"
#include "platform/read_file.h"

namespace ferrolune::keychain {
namespace fs = std::filesystem;

namespace {

// What failed, naming the key's file ("its file" without a home folder).
constexpr std::string_view kReading = "reading the backup key from {}";
constexpr std::string_view kSaving = "saving the backup key to {}";
constexpr std::string_view kRemoving = "removing the backup key's file {}";
constexpr size_t kHexKey = 64;

// Overwrites a working copy of key material before it is let go.
struct Wiped {
  std::string text;
  // A plain memset on memory about to be freed may be optimised away; OPENSSL_cleanse is not.
  ~Wiped() { OPENSSL_cleanse(text.data(), text.size()); }
};

// The result points into `s` and must not outlive it, which is why parse copies it into a string.
std::string_view trimmed(std::string_view s) {
  constexpr std::string_view kBlank = " \t\n\r\v\f";
  size_t first = s.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlank) - first + 1);
}

bool is_key_text(std::string_view s) {
  if (s.size() != kHexKey) return false;
  for (char c : s) {
    if (hex::digit_value(c) < 0) return false;
  }
  return true;
}

// Where the first ill-formed UTF-8 sequence starts, said as the decoder of
// the standard text type says it; none for valid text.
std::optional<std::string> utf8_problem(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t at = 0; at < s.size();) {
    int n = utf8::scan(p + at, s.size() - at);
    if (n > 0) {
      at += static_cast<size_t>(n);
      continue;
    }
    // A negative count from scan is the number of ill-formed bytes. For "ab" followed by E2 82 and
    // a count of -2, 2 + 2 meets the size 4 and E2 can start a sequence, so the text is called
    // incomplete from index 2.
    size_t bad = static_cast<size_t>(-n);
    // A valid first byte whose sequence runs past the end was cut short.
    if (at + bad == s.size() && p[at] >= 0xC2 && p[at] <= 0xF4) {
      return fmt::format("incomplete utf-8 byte sequence from index {}", at);
    }
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", bad, at);
  }
  return std::nullopt;
}

Error failed(Error e, std::string_view doing, std::string_view file) {
  // The phrase is picked at run time, so fmt can't check it while compiling; each one passed here
  // must have exactly one {}.
  return std::move(e).context(fmt::format(fmt::runtime(doing), file));
}

Result<fs::path> item_file_of(const config::Home& home, std::string_view doing) {
  if (!home) return fail(failed(Error::text(std::string(config::kNoHome)), doing, "its file"));
  return item_file(*home);
}

}  // namespace

fs::path keeper_folder(const fs::path& home) { return home / names::kKeeperFolder; }

fs::path item_file(const fs::path& home) { return keeper_folder(home) / kService / kAccount; }

KeyItem parse(std::string_view text) {
  KeyItem item;
  std::vector<std::string_view> lines = lines::split(text);
  if (lines.empty()) return item;
  item.master = std::string(trimmed(lines[0]));
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    // Only the first blank is looked for, so a path with blanks in it is kept whole. A line of 65
    // bytes is a digest and a blank with no path after it.
    if (line.find(' ') != kHexKey || line.size() <= kHexKey + 1) continue;
    item.anchors.insert_or_assign(fs::path(std::string(line.substr(kHexKey + 1))),
                                  std::string(line.substr(0, kHexKey)));
  }
  return item;
}

std::string item_text(const KeyItem& item) {
  std::string text = item.master;
  for (const auto& [path, digest] : item.anchors) {
    text += '\n';
    text += digest;
    text += ' ';
    // read_item refuses text that isn't UTF-8, so a raw path with such bytes would make the whole
    // item unreadable, the key included.
    text += utf8::lossy(path.native());
  }
  return text;
}

Result<std::optional<std::string>> read_item(const config::Home& home) {
  fs::path file = FL_TRY(item_file_of(home, kReading));
  Result<Bytes> bytes = platform::read_file(file, platform::kNoCap);
  if (!bytes) {
    // Only a file that isn't there counts as no item. Any other failure must stay an error, or
    // save_master_key would take an unreadable key for none and write over it.
    if (os_code(bytes.error()) == ENOENT) return std::nullopt;
    return fail(failed(bytes.error(), kReading, records::path_text(file)));
  }
  std::string text(bytes->begin(), bytes->end());
  // The raw buffer is wiped as soon as its copy is made, before the UTF-8 check can return early.
  OPENSSL_cleanse(bytes->data(), bytes->size());
  if (std::optional<std::string> bad = utf8_problem(text)) {
    OPENSSL_cleanse(text.data(), text.size());
    return fail(Error::text(*bad));
  }
  return text;
}

Result<std::optional<KeyItem>> read(const config::Home& home) {
  std::optional<std::string> text = FL_TRY(read_item(home));
  if (!text) return std::nullopt;
  // parse copies what it keeps, so wiping the text on return leaves the item whole. The master
  // inside the item is then the caller's to wipe, as load_keys does.
  Wiped wiped{std::move(*text)};
  return parse(wiped.text);
}

Result<void> write_item(const KeyItem& item, const config::Home& home) {
  if (!is_key_text(item.master)) return fail("that's not a key to keep");
  fs::path file = FL_TRY(item_file_of(home, kSaving));
  if (auto made = repo::make_private_folder(file.parent_path()); !made) {
    return fail(failed(made.error(), kSaving, records::path_text(file)));
  }
  Wiped text{item_text(item)};
  fs::path temporary = file;
  temporary += ".tmp";
  auto fill = [&](int fd) {
    // fchmod is not subject to the umask and runs before the first key byte is written, so the
    // mode holds even for a temporary left over with wider rights.
    if (::fchmod(fd, platform::kPrivateFile) != 0) {
      return Result<void>(fail_errno("fchmod", temporary));
    }
    return platform::write_all(fd, as_bytes(text.text), temporary);
  };
  if (auto done = platform::replace_file(file, temporary, platform::kPrivateFile, fill); !done) {
    return fail(failed(done.error(), kSaving, records::path_text(file)));
  }
  return {};
}

Result<void> remove(const config::Home& home) {
  fs::path file = FL_TRY(item_file_of(home, kRemoving));
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
    return fail(failed(Error::os(errno, "unlink", file), kRemoving, records::path_text(file)));
  }
  return {};
}

Result<bool> has_key(const config::Home& home) {
  std::optional<KeyItem> item = FL_TRY(read(home));
  // Presence alone counts: an item whose first line is no usable key still gives true, though
  // load_keys may then fail.
  return item.has_value();
}

Result<bool> key_differs(const keys::Key& master, const config::Home& home) {
  std::optional<KeyItem> item = FL_TRY(read(home));
  if (!item) return false;
  Wiped kept{std::move(item->master)};
  Result<keys::Keys> stored = keys::Keys::from_master_hex(kept.text);
  if (!stored) return true;
  return stored->master() != master;
}

Result<keys::Keys> load_keys(const config::Home& home) {
  std::optional<KeyItem> item = FL_TRY(read(home));
  if (!item) return fail("there's no backup key on this computer");
  Wiped kept{std::move(item->master)};
  return keys::Keys::from_master_hex(kept.text);
}

Result<void> save_master_key(const keys::Key& master, const config::Home& home) {
  std::optional<KeyItem> item = FL_TRY(read(home));
  Wiped wanted{hex::encode(master)};
  if (item) {
    Wiped kept{std::move(item->master)};
    if (kept.text == wanted.text) return {};
  }
  // `fresh` starts without anchors, which is what drops the digest lines kept under the former
  // key.
  KeyItem fresh;
  fresh.master = wanted.text;
  // The result is held back so that the key copy is wiped whether the write worked or not.
  Result<void> written = write_item(fresh, home);
  OPENSSL_cleanse(fresh.master.data(), fresh.master.size());
  return written;
}

}  // namespace ferrolune::keychain
