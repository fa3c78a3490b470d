// The fuzzer's bytes as the text of a sealed note: written under a fixed key
// set and read back through the note reader, so that what reads after the
// tag is fuzzed. A note reads back as written when its text is UTF-8, as
// the empty text otherwise, and never under another note's name.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "core/repo/notes.h"
#include "tests/fuzz/fixed_keys.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_folder.h"

namespace {

using namespace ferrolune;
using fuzz::check;

const std::filesystem::path& folder() {
  static const fuzz::RunFolder f("fuzz-note");
  return f.path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const keys::Keys& keys = fuzz::fixed_keys();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check(repo::write_note(folder(), "note", keys, text).has_value());
  std::string read = repo::read_note(folder(), "note", keys);
  check(read == (utf8::valid(text) ? text : std::string_view()));

  // The same sealed bytes under another name do not open.
  std::filesystem::rename(folder() / "note", folder() / "other");
  check(repo::read_note(folder(), "other", keys).empty());
  return 0;
}
