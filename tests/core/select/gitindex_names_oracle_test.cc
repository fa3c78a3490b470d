// The name keys of every assigned character, checked against Python's own
// Unicode tables: its full upper-case mapping (the special-casing data),
// then lower case, then canonical decomposition.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "base/utf8.h"
#include "core/select/gitindex.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::gitindex {
namespace {

// Reads "code point, key bytes in hex" lines; prints each character whose
// key differs. Characters Python does not know yet are passed over. The
// lower case of the capital I with dot is taken as plain "i", like every
// other character's one-character mapping.
constexpr const char* kOracle = R"(
import sys, unicodedata
bad = 0
for line in open(sys.argv[1]):
    code, key = line.split(' ')
    c = chr(int(code, 16))
    if unicodedata.category(c) == 'Cn':
        continue
    low = ''.join('i' if x == '\u0130' else x.lower() for x in c.upper())
    want = unicodedata.normalize('NFD', low).encode('utf-8', 'surrogatepass').hex()
    if want != key.strip():
        bad += 1
        if bad <= 20:
            print('U+%04X %s: ours %s, wanted %s' % (ord(c), unicodedata.name(c, '?'), key.strip(), want))
print('differ:', bad)
)";

TEST(GitIndexNames, EveryCharacterAgreesWithPython) {
  testing::TempDir dir("ferrolune-names");
  {
    std::ofstream out(dir / "keys");
    std::string s, line;
    for (char32_t c = 0x80; c < 0x110000; ++c) {
      if (c >= 0xD800 && c < 0xE000) continue;
      s.clear();
      utf8::append(s, c);
      char head[16];
      std::snprintf(head, sizeof(head), "%X ", static_cast<unsigned>(c));
      line = head;
      for (unsigned char b : same_name(s)) {
        line += "0123456789abcdef"[b >> 4];
        line += "0123456789abcdef"[b & 15];
      }
      out << line << '\n';
    }
    std::ofstream(dir / "oracle.py") << kOracle;
  }
  auto r = testing::shell("/usr/bin/python3 '" + (dir / "oracle.py").string() + "' '" +
                          (dir / "keys").string() + "' 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("differ: 0\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace ferrolune::gitindex
