/*
 * Checks how a signed instruction is opened: the envelope is parsed, its signature decoded and
 * checked, and then the body is parsed and its format and note length are judged. Signer makes
 * keys and signatures with the openssl command, so the code is held against a separate
 * implementation. body_with writes a body, envelope wraps it with a signature, and open takes the
 * result together with the maker's public key. A signature covers the body's exact bytes, so some
 * cases change nothing but the layout. The shell must find an openssl that knows Ed25519 and
 * -rawin.
 */
#include "core/repo/instruction.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::instruction {
using base64::from_base64;
using base64::to_base64;
namespace {

// A file that can't be opened reads as an empty string; the size checks in Signer then report it.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The stream is flushed and closed on return, so a command started afterwards sees the whole file.
// Binary mode keeps line breaks as they are, which matters for text that gets signed.
void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream f(path, std::ios::binary);
  f.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// The maker's side, played by the openssl command: an Ed25519 key pair made
// with `openssl genpkey` and signatures made with `openssl pkeyutl -rawin`.
class Signer {
 public:
  // Key files are named after `name`, so two signers can share one folder without overwriting each
  // other's keys.
  explicit Signer(const testing::TempDir& dir, std::string name)
      : key_(dir / (name + ".pem")), dir_(dir.path()) {
    run("openssl genpkey -algorithm ed25519 -out " + key_.string());
    auto der = dir_ / (name + ".pub");
    run("openssl pkey -in " + key_.string() + " -pubout -outform DER -out " + der.string());
    std::string spki = read_file(der);  // a fixed 12-byte header, then the key
    EXPECT_EQ(spki.size(), 44u);
    std::copy(spki.end() - 32, spki.end(), public_key_.begin());
  }

  const UpdateKey& public_key() const { return public_key_; }

  // The base64 signature over `body`'s bytes.
  std::string sign(std::string_view body) const {
    // Signers in one folder share the files "body" and "sig", so a signature has to be read back
    // before the next call. Going through a file also spares the body any quoting by the shell.
    write_file(dir_ / "body", body);
    run("openssl pkeyutl -sign -inkey " + key_.string() + " -rawin -in " +
        (dir_ / "body").string() + " -out " + (dir_ / "sig").string());
    std::string sig = read_file(dir_ / "sig");
    EXPECT_EQ(sig.size(), 64u);
    return to_base64(as_bytes(sig));
  }

 private:
  // ASSERT_EQ needs a function that returns void, and on failure it leaves only this function, not
  // the caller. Stderr is folded into the output so that the message shows what openssl complained
  // about.
  static void run(const std::string& command) {
    auto r = testing::shell(command + " 2>&1");
    ASSERT_EQ(r.status, 0) << command << ": " << r.out;
  }

  std::filesystem::path key_;
  std::filesystem::path dir_;
  UpdateKey public_key_{};
};

// The body becomes a JSON string with its quotes escaped. The reader has to undo that and get back
// the very bytes that were signed.
std::string envelope(std::string_view body, std::string_view signature) {
  return json::serialize_json(Envelope{std::string(body), std::string(signature)}).value();
}

// Pastes its arguments in unescaped, so a case can pass what a typed field couldn't hold, such as
// "-1" for the serial or "4294967296" for the format. In return, `note` must already be valid
// inside a JSON string. The doubled braces stand for single ones in fmt.
std::string body_with(std::string_view format, std::string_view serial, std::string_view note,
                      std::string_view action) {
  return fmt::format(
      R"({{"ferrolune_instruction":{},"serial":{},"expires":1900000000,"note":"{}","action":{}}})",
      format, serial, note, action);
}

const std::string kUpdate = body_with("1", "7", "Please update.", R"({"kind":"update"})");

// `n` counts copies, not bytes: 299 copies of a two-byte character give 598 bytes.
std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// One folder and two key pairs serve the whole suite, so openssl makes the keys only once. The
// stranger's key is as valid as the maker's, but open is never given it.
class InstructionOpen : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir("ferrolune-instruction");
    maker_ = new Signer(*dir_, "maker");
    stranger_ = new Signer(*dir_, "stranger");
  }
  static void TearDownTestSuite() {
    delete stranger_;
    delete maker_;
    delete dir_;
  }

  // Signs the same bytes it wraps, so a refusal of the unchanged result comes from what the body
  // says, not from its signature.
  static std::string signed_by_maker(std::string_view body) {
    return envelope(body, maker_->sign(body));
  }

  static testing::TempDir* dir_;
  static Signer* maker_;
  static Signer* stranger_;
};

testing::TempDir* InstructionOpen::dir_ = nullptr;
Signer* InstructionOpen::maker_ = nullptr;
Signer* InstructionOpen::stranger_ = nullptr;

TEST_F(InstructionOpen, AcceptsWhatTheMakerSigned) {
  struct Case {
    const char* what;
    std::string text;
    Instruction expected;
  };
  // The serial is 2^64 - 1, the largest a uint64_t holds, so a detour through a floating-point
  // number would show. "versions" stands before "kind", so the action can't rely on reading its
  // kind first.
  const std::string stop = body_with("1", "18446744073709551615", "Versions 1.2.x lose data.",
                                     R"({"versions":["1.2.0","1.2.1"],"kind":"stop"})");
  // The doubled backslashes leave JSON escapes in the body, each of which opens to the two bytes
  // c3 a9. Keys are out of order and white space surrounds them, yet the signature holds because
  // it was made over this very text.
  const std::string spaced =
      "\n {\"note\" : \"\\u00e9t\\u00e9\", \"action\": {\"kind\": \"stop\", \"versions\": []},\n"
      "  \"expires\": 0, \"serial\": 0, \"ferrolune_instruction\": 1 }\t";
  // 299 two-byte characters and a "!" make 300 characters in 299 * 2 + 1 = 599 bytes. That is
  // still accepted, so the limit counts characters, not bytes.
  const std::string long_note =
      body_with("1", "8", repeat("\xc3\xa9", 299) + "!", R"({"kind":"update"})");
  // White space may surround the envelope, and a line break may follow the signature, but one
  // inside the signature is refused in the next test.
  const Case cases[] = {
      {"update", signed_by_maker(kUpdate), {1, 7, 1900000000, "Please update.", Update{}}},
      {"stop",
       signed_by_maker(stop),
       {1, UINT64_MAX, 1900000000, "Versions 1.2.x lose data.", Stop{{"1.2.0", "1.2.1"}}}},
      {"any layout, signed as it stands",
       signed_by_maker(spaced),
       {1, 0, 0, "\xc3\xa9t\xc3\xa9", Stop{}}},
      {"a note of 300 characters in 599 bytes",
       signed_by_maker(long_note),
       {1, 8, 1900000000, repeat("\xc3\xa9", 299) + "!", Update{}}},
      {"a line break after the signature",
       envelope(kUpdate, maker_->sign(kUpdate) + "\n"),
       {1, 7, 1900000000, "Please update.", Update{}}},
      {"white space around the envelope",
       " \n" + signed_by_maker(kUpdate) + "\r\n",
       {1, 7, 1900000000, "Please update.", Update{}}},
  };
  for (const Case& c : cases) {
    auto opened = open(c.text, maker_->public_key());
    ASSERT_TRUE(opened) << c.what << ": " << opened.error().full();
    EXPECT_EQ(*opened, c.expected) << c.what;
  }
}

// The cases follow the order of the steps: envelope, signature text, signature, body, format, note
// length. Some break two steps at once to pin that order: "nonsense" under a signature that
// doesn't fit fails on the signature, and format 2 with a note of 301 characters fails on the
// format.
TEST_F(InstructionOpen, RefusesWithTheTextOfTheFirstFailedStep) {
  const std::string not_envelope = "it isn't an instruction at all";
  const std::string unreadable = "its signature can't be read";
  const std::string no_match = "its signature doesn't match";
  const std::string unknown = "it's signed, but it isn't anything this version knows how to do";
  const std::string format = "it's signed, but it's in a format this version doesn't know";
  const std::string too_long = "it's signed, but its note is too long to show";

  const std::string good_sig = maker_->sign(kUpdate);
  // Parsing and printing again keeps the content but changes the bytes, so the good signature no
  // longer fits.
  const std::string pretty =
      json::serialize_json_pretty(json::deserialize_json<json::Value>(kUpdate).value()).value();
  // The same keys and values as kUpdate, with only the first two swapped.
  const std::string reordered =
      R"({"serial":7,"ferrolune_instruction":1,"expires":1900000000,"note":"Please update.","action":{"kind":"update"}})";
  // Puts 'B' in place of an 'A' and 'A' in place of anything else, so the text is sure to change.
  // It stays valid base64 of 64 bytes, which carries the case past decoding to the check itself.
  std::string flipped = good_sig;
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  const Bytes sig_bytes = from_base64(good_sig).value();
  // 63 bytes are encoded properly here, so the text can be read and the refusal is a mismatch, not
  // "can't be read".
  const std::string short_sig = to_base64(ByteView(sig_bytes).first(63));

  struct Case {
    const char* what;
    std::string text;
    std::string message;
    std::string cause;  // the start of the cause's text; empty: no cause
  };
  // Several values sit just past an edge: 4294967296 is 2^32, one more than a uint32_t holds, and
  // 301 characters are one more than a note may have. Formats 0 and 2 lie on either side of the
  // one that is known. The url alphabet case swaps only the first two characters, so the length
  // stays right.
  const Case cases[] = {
      // The envelope itself.
      {"not JSON", "hello", not_envelope, "expected value"},
      {"empty text", "", not_envelope, "EOF while parsing a value"},
      {"a third key", R"({"body":"{}","signature":"AAAA","comment":"hi"})", not_envelope,
       "unknown field `comment`, expected `body` or `signature`"},
      {"no signature", R"({"body":"{}"})", not_envelope, "missing field `signature`"},
      {"body as an object", R"({"body":{},"signature":"AAAA"})", not_envelope,
       "invalid type: map, expected a string"},
      {"an array for the envelope", R"(["{}","AAAA"])", not_envelope,
       "invalid type: sequence, expected struct Envelope"},
      {"text after the envelope", signed_by_maker(kUpdate) + "x", not_envelope,
       "trailing characters"},
      // The signature's text.
      {"url alphabet", envelope(kUpdate, "-_" + good_sig.substr(2)), unreadable,
       "that isn't base64"},
      {"line break inside", envelope(kUpdate, good_sig.substr(0, 40) + "\n" + good_sig.substr(40)),
       unreadable, "that isn't base64"},
      {"empty signature", envelope(kUpdate, ""), unreadable, "that isn't base64"},
      // The signature itself.
      {"re-indented after signing", envelope(pretty, good_sig), no_match, ""},
      {"keys reordered after signing", envelope(reordered, good_sig), no_match, ""},
      {"one bit flipped", envelope(kUpdate, flipped), no_match, ""},
      {"63 bytes", envelope(kUpdate, short_sig), no_match, ""},
      {"signed by another key", envelope(kUpdate, stranger_->sign(kUpdate)), no_match, ""},
      {"an unreadable body is not read before the check", envelope("nonsense", good_sig), no_match,
       ""},
      // The body.
      {"an extra key",
       signed_by_maker(
           R"({"ferrolune_instruction":1,"serial":1,"expires":1,"note":"","action":{"kind":"update"},"x":0})"),
       unknown, "unknown field `x`, expected one of `ferrolune_instruction`, `serial`"},
      {"an unknown kind", signed_by_maker(body_with("1", "1", "", R"({"kind":"reboot"})")), unknown,
       "unknown variant `reboot`, expected `update` or `stop`"},
      {"update with versions",
       signed_by_maker(body_with("1", "1", "", R"({"kind":"update","versions":[]})")), unknown,
       "unknown field `versions`, there are no fields"},
      {"stop without versions", signed_by_maker(body_with("1", "1", "", R"({"kind":"stop"})")),
       unknown, "missing field `versions`"},
      {"stop with a stray key",
       signed_by_maker(body_with("1", "1", "", R"({"kind":"stop","versions":[],"all":true})")),
       unknown, "unknown field `all`, expected `versions`"},
      {"an action without kind", signed_by_maker(body_with("1", "1", "", "{}")), unknown,
       "missing field `kind`"},
      {"an action as an array", signed_by_maker(body_with("1", "1", "", R"(["update"])")), unknown,
       "invalid type: sequence, expected internally tagged enum Action"},
      {"a negative serial", signed_by_maker(body_with("1", "-1", "", R"({"kind":"update"})")),
       unknown, "invalid value: integer `-1`, expected u64"},
      {"a format beyond 32 bits",
       signed_by_maker(body_with("4294967296", "1", "", R"({"kind":"update"})")), unknown,
       "invalid value: integer `4294967296`, expected u32"},
      {"no note",
       signed_by_maker(
           R"({"ferrolune_instruction":1,"serial":1,"expires":1,"action":{"kind":"update"}})"),
       unknown, "missing field `note`"},
      {"a body cut short", signed_by_maker(R"({"ferrolune_instruction":1)"), unknown,
       "EOF while parsing an object"},
      {"the body as an array", signed_by_maker(R"([1,1,1,"",{"kind":"update"}])"), unknown,
       "invalid type: sequence, expected struct Instruction"},
      // What the body says.
      {"format 2", signed_by_maker(body_with("2", "1", "", R"({"kind":"update"})")), format, ""},
      {"format 0", signed_by_maker(body_with("0", "1", "", R"({"kind":"update"})")), format, ""},
      {"format checked before the note",
       signed_by_maker(body_with("2", "1", repeat("x", 301), R"({"kind":"update"})")), format, ""},
      {"301 characters",
       signed_by_maker(body_with("1", "1", repeat("\xc3\xa9", 301), R"({"kind":"update"})")),
       too_long, ""},
  };
  for (const Case& c : cases) {
    auto opened = open(c.text, maker_->public_key());
    ASSERT_FALSE(opened) << c.what;
    const Error& e = opened.error();
    EXPECT_EQ(e.message(), c.message) << c.what;
    if (c.cause.empty()) {
      // A bad signature, format or note length is a finding of its own with nothing beneath it, so
      // an added cause would fail here.
      EXPECT_TRUE(e.causes().empty()) << c.what << ": " << e.full();
    } else {
      // Has to stop the test, because front() on an empty list is undefined.
      ASSERT_FALSE(e.causes().empty()) << c.what;
      // Only the start is compared, as the cause may go on: the expected text for the extra key
      // `x` breaks off within the list of known fields.
      EXPECT_TRUE(e.causes().front().starts_with(c.cause)) << c.what << ": " << e.full();
    }
  }
}

TEST(InstructionKey, WrongLengthText) {
  EXPECT_EQ(update_key_error().full(), "an update key is 32 bytes");
}

}  // namespace
}  // namespace ferrolune::instruction
