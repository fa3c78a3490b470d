// Signed instructions from the maker: look for a new version now, or stop
// backing up on certain versions.
//
// An instruction travels as an envelope, a JSON object holding the
// instruction's JSON text ("body") and the base64 of an Ed25519 signature
// over exactly those bytes ("signature"). `open` checks the signature
// against the update key before it reads anything of the body, so the body
// is never normalised or re-encoded before the check; then it reads the body
// strictly: every key must be known, the format number must be the one this
// version knows and the note short enough to show. Nothing is kept and
// nothing acts on an instruction; what an opened one causes is the caller's.
//
// Failures are plain texts in lower case without a final period; where the
// JSON reader or the base64 codec said why, that is the cause in the chain.
//
// Pure functions over immutable values; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/base64.h"
#include "base/error.h"
#include "core/json/json_enums.h"

namespace ferrolune::instruction {

// The one instruction format this version reads.
inline constexpr uint32_t kFormat = 1;
// The longest note, in Unicode scalar values.
inline constexpr size_t kMaxNote = 300;

// A 32-byte Ed25519 public key.
using UpdateKey = std::array<uint8_t, 32>;

struct Envelope {
  std::string body;       // the instruction's JSON text, signed byte for byte
  std::string signature;  // base64 of the 64-byte Ed25519 signature
  static constexpr auto json_form() {
    using namespace json;
    return record<Envelope>("Envelope", field("body", &Envelope::body, required),
                            field("signature", &Envelope::signature, required))
        .refuse_unknown()
        .object_only();
  }
};

// Look for a new version of the app now.
struct Update {
  bool operator==(const Update&) const = default;
  static constexpr auto json_form() { return json::record<Update>("Update").refuse_unknown(); }
};

// The versions of the program, as version texts, that are to stop backing up.
struct Stop {
  std::vector<std::string> versions;
  bool operator==(const Stop&) const = default;
  static constexpr auto json_form() {
    using namespace json;
    return record<Stop>("Stop", field("versions", &Stop::versions, required)).refuse_unknown();
  }
};

// Tagged by "kind": {"kind": "update"} or {"kind": "stop", "versions": [...]}.
struct Action : std::variant<Update, Stop> {
  using std::variant<Update, Stop>::variant;
};

constexpr auto json_form(json::Tag<Action>) {
  return json::internally_tagged<Action>("Action", "kind",
                                         json::variant<Update>("Update", "update"),
                                         json::variant<Stop>("Stop", "stop"));
}

// Only the object form of an action; the positional array form that other
// tagged records accept is no form the maker writes.
struct ActionObject {
  using type = Action;
  static void write(json::Writer& w, const Action& a) { json::kForm<Action>.write(w, a); }
  static bool read(json::Input& in, Action& out) {
    if (in.peek() != json::Type::Object) return in.invalid_type("internally tagged enum Action");
    return json::kForm<Action>.read(in, out);
  }
};

struct Instruction {
  uint32_t format = 0;   // "ferrolune_instruction"
  uint64_t serial = 0;   // later instructions carry greater numbers
  uint64_t expires = 0;  // unix seconds from which it no longer holds
  std::string note;      // a sentence for people
  Action action;
  bool operator==(const Instruction&) const = default;

  static constexpr auto json_form() {
    using namespace json;
    return record<Instruction>("Instruction",
                               field("ferrolune_instruction", &Instruction::format, required),
                               field("serial", &Instruction::serial, required),
                               field("expires", &Instruction::expires, required),
                               field("note", &Instruction::note, required),
                               field<ActionObject>("action", &Instruction::action, required))
        .refuse_unknown()
        .object_only();
  }
};

// Checks the envelope's signature under `key`, then reads its body.
Result<Instruction> open(std::string_view envelope, const UpdateKey& key);

// "an update key is 32 bytes", for a decoded update key of another length.
Error update_key_error();

}  // namespace ferrolune::instruction
