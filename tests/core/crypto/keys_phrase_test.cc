/*
 * Checks the 24-word phrase form of a master key against an outside codec, against itself and
 * against bad input. The first test sends keys both ways between this code and the Python mnemonic
 * package, so a mistake shared by our writer and reader can't hide. The rest work without Python:
 * one compares the subkeys after a round trip, and the others start from one fixed phrase, varying
 * its case and spacing, which must still read, or its words, which must be refused with an exact
 * message.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "base/hex.h"
#include "base/random.h"
#include "core/crypto/bip39_words.h"
#include "core/crypto/keys.h"
#include "tests/support/shell.h"
#include "tests/support/test_keys.h"

namespace ferrolune::keys {
namespace {

// The words of master key 00 01 02 ... 1f.
constexpr std::string_view kPhrase =
    "abandon amount liar amount expire adjust cage candy arch gather drum bullet absurd math era "
    "live bid rhythm alien crouch range attend journey unaware";
using testing::kMasterHex;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// python3-mnemonic, the reference codec: each argument of 64 hex digits is
// written as words, any other is read as words back to hex entropy.
std::vector<std::string> reference(const std::vector<std::string>& args) {
  // Python tells the two kinds of argument apart by length alone. That works because a phrase
  // can't be 64 characters long: 24 words of at least 3 letters and 23 spaces make 95 or more.
  std::string command =
      "/usr/bin/python3 -c 'import sys\n"
      "from mnemonic import Mnemonic\n"
      "m = Mnemonic(\"english\")\n"
      "for a in sys.argv[1:]:\n"
      "    if len(a) == 64: print(m.to_mnemonic(bytes.fromhex(a)))\n"
      "    else: print(bytes(m.to_entropy(a)).hex())'";
  for (const std::string& a : args) command += " '" + a + "'";
  auto r = testing::shell(command);
  EXPECT_EQ(r.status, 0) << r.out;
  return lines_of(r.out);
}

TEST(KeysPhrase, AgreesWithTheReferenceCodecBothWays) {
  std::vector<Bytes> entropies;
  std::vector<std::string> args;
  std::vector<Keys> generated;
  for (int i = 0; i < 16; ++i) {
    Bytes e(32);
    random::fill(e);
    // Each round adds two arguments, our hex and then a generated phrase, so for round i the words
    // made from our hex are answer 2i and the hex read from the generated phrase is answer 2i + 1.
    args.push_back(hex::encode(e));
    entropies.push_back(std::move(e));
    generated.push_back(Keys::generate());
    args.push_back(generated.back().phrase());
  }
  auto answers = reference(args);
  ASSERT_EQ(answers.size(), args.size());
  for (size_t i = 0; i < generated.size(); ++i) {
    // Their words for our entropy read back to that entropy here...
    const std::string& words = answers[2 * i];
    auto keys = Keys::from_phrase(words);
    ASSERT_TRUE(keys) << words << ": " << keys.error().full();
    EXPECT_EQ(hex::encode(keys->master()), args[2 * i]);
    EXPECT_EQ(keys->phrase(), words);
    // ...and our words for a generated key read back to it there.
    EXPECT_EQ(answers[2 * i + 1], hex::encode(generated[i].master())) << args[2 * i + 1];
  }
}

TEST(KeysPhrase, RoundTripKeepsEveryKey) {
  Keys keys = Keys::generate();
  // The phrase carries only the master key, so the subkeys and fingerprint compared here had to be
  // derived afresh from it.
  Keys back = Keys::from_phrase(keys.phrase()).value();
  EXPECT_EQ(back.master(), keys.master());
  EXPECT_EQ(back.blob_id_key(), keys.blob_id_key());
  EXPECT_EQ(back.pack_key(), keys.pack_key());
  EXPECT_EQ(back.metadata_key(), keys.metadata_key());
  EXPECT_EQ(back.sealed_key(), keys.sealed_key());
  EXPECT_EQ(back.fingerprint(), keys.fingerprint());
  EXPECT_EQ(Keys::from_master_hex(kMasterHex)->phrase(), kPhrase);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // Stepping over the inserted text keeps it from being matched again; otherwise turning one space
  // into three would never end. `from` must not be empty.
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// People type the words off paper: any case, any spacing, pasted lines.
TEST(KeysPhrase, TypingVariationsReadTheSame) {
  const std::string plain(kPhrase);
  const std::string variations[] = {
      upper(plain),
      "  " + replace_all(plain, " ", "   ") + "  ",
      replace_all(plain, " ", "\n"),
      "\r\n" + replace_all(plain, " ", " \t\r\n") + "\n",
      replace_all(plain, " ", "\u00a0"),            // no-break space
      replace_all(plain, " ", "\u3000"),            // ideographic space
      replace_all(upper(plain), " ", "\u2028"),     // line separator
      "Abandon " + plain.substr(plain.find(' ') + 1),
  };
  for (const std::string& text : variations) {
    auto keys = Keys::from_phrase(text);
    ASSERT_TRUE(keys) << text << ": " << keys.error().full();
    EXPECT_EQ(hex::encode(keys->master()), kMasterHex) << text;
  }
}

TEST(KeysPhrase, RefusalsNameWhatIsWrong) {
  std::vector<std::string> words;
  std::istringstream in{std::string(kPhrase)};
  for (std::string w; in >> w;) words.push_back(w);
  auto joined = [](std::vector<std::string> ws) {
    std::string out;
    for (const auto& w : ws) out += (out.empty() ? "" : " ") + w;
    return out;
  };
  // Takes a zero-based index while the messages count from 1, so with(4, ...) is reported as word
  // 5. It edits a copy, which leaves `words` valid for the next case.
  auto with = [&](size_t i, std::string w) {
    auto ws = words;
    ws[i] = std::move(w);
    return joined(ws);
  };
  auto without_last = words;
  without_last.pop_back();
  auto one_more = words;
  one_more.push_back("abandon");
  auto misspelt = words;
  // Words 5 and 9 are both wrong, yet the message expected below names only the first.
  misspelt[4] = "expier";
  misspelt[8] = "arch1";
  std::string two_wrong = joined(misspelt);
  auto swapped = words;
  std::swap(swapped[0], swapped[1]);
  // The next word after the last one changes only checksum bits.
  std::string next_last(bip39::kWords[*bip39::index_of(words[23]) + 1]);

  const std::string checksum =
      "those are all real words, but one is wrong or out of place. Check them against your paper";
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {joined(without_last), "that's 23 of the 24 words"},
      {joined(one_more), "that's 25 of the 24 words"},
      {"", "that's 0 of the 24 words"},
      {" \n\t ", "that's 0 of the 24 words"},
      {with(4, "expier"),
       "word 5 isn't on the list these come from. Check it against your paper"},
      {with(23, "unawar\u00e9"),
       "word 24 isn't on the list these come from. Check it against your paper"},
      {two_wrong, "word 5 isn't on the list these come from. Check it against your paper"},
      {with(23, next_last), checksum},
      {joined(swapped), checksum},
  };
  for (const Case& c : cases) {
    auto keys = Keys::from_phrase(c.text);
    ASSERT_FALSE(keys) << c.text;
    EXPECT_EQ(keys.error().full(), c.message) << c.text;
  }
}

}  // namespace
}  // namespace ferrolune::keys
