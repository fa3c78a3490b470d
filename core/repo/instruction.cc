#include "core/repo/instruction.h"

#include "core/crypto/ed25519.h"

namespace ferrolune::instruction {

using base64::from_base64;

namespace {

// Unicode scalar values of valid UTF-8 text: every byte that does not
// continue a sequence starts one.
size_t scalar_count(std::string_view text) {
  size_t n = 0;
  for (char c : text) n += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

Result<Instruction> open(std::string_view envelope_text, const UpdateKey& key) {
  auto envelope = json::deserialize_json<Envelope>(envelope_text);
  if (!envelope) {
    return fail(Error::text("it isn't an instruction at all").caused_by(envelope.error()));
  }
  auto signature = from_base64(envelope->signature);
  if (!signature) {
    return fail(Error::text("its signature can't be read").caused_by(signature.error()));
  }
  if (!ed25519::verify(*signature, as_bytes(envelope->body), key)) {
    return fail("its signature doesn't match");
  }
  auto instruction = json::deserialize_json<Instruction>(envelope->body);
  if (!instruction) {
    return fail(Error::text("it's signed, but it isn't anything this version knows how to do")
                    .caused_by(instruction.error()));
  }
  if (instruction->format != kFormat) {
    return fail("it's signed, but it's in a format this version doesn't know");
  }
  if (scalar_count(instruction->note) > kMaxNote) {
    return fail("it's signed, but its note is too long to show");
  }
  return instruction;
}

Error update_key_error() { return Error::text("an update key is 32 bytes"); }

}  // namespace ferrolune::instruction
