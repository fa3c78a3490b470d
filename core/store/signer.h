// How an HTTP store's requests are authorised: the store describes each
// operation as a SignRequest, and a Signer turns it into a Signed request (a
// URL carrying its own authorisation, the headers that must go with it, and
// the method signed for).
//
// Two signers exist: one presigns S3 requests on this computer, the other
// asks the account service. A signer is shared by every thread of its store
// and must be thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/tier.h"
#include "core/store/store.h"

namespace ferrolune::store::http {

// The operations, by tag. Keys and prefixes are the store's keys, without the
// store's own prefix: the signer adds what its storage needs.
struct SignPut {
  pack::Tier tier = pack::Tier::Meta;
  uint64_t size = 0;  // bytes to upload
  std::string_view key;
};
struct SignGet {
  std::string_view key;
};
struct SignDelete {
  std::string_view key;
};
struct SignList {
  std::string_view prefix;
  std::optional<std::string_view> token;  // continuation token of the page
};
struct SignThaw {
  std::string_view key;
};
using SignRequest = std::variant<SignPut, SignGet, SignDelete, SignList, SignThaw>;

enum class Method : uint8_t { Get = 0, Put = 1, Delete = 2, Post = 3 };

struct Signed {
  std::string url;                                         // authorisation included
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  Method method = Method::Get;                             // what was signed for
};

// The signer's answer to a thaw: not handled (the store restores from cold
// storage itself), or the thaw's state.
using ThawAnswer = std::optional<Thaw>;

class Signer {
 public:
  virtual ~Signer() = default;
  virtual Result<Signed> sign(const SignRequest& request) = 0;
  // Default: succeeds and does nothing.
  virtual Result<void> report_usage(uint64_t stored_bytes);
  // Default: drops the handler.
  virtual void on_instruction(InstructionHandler handler);
  // Default: not handled.
  virtual Result<ThawAnswer> thaw(std::string_view key);
  // The prefix that the keys of a listing of `prefix` carry in storage, for
  // the store to strip from each listed key, when it is not the store's own
  // (a second bucket may keep its keys under a prefix of its own). Default:
  // none, the store's own prefix.
  virtual std::optional<std::string> list_prefix(std::string_view prefix) const;
};

}  // namespace ferrolune::store::http
