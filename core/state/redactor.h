// The redactor: what keeps the user's file names, addresses and opaque
// values out of the log and out of the reports that quote it.
//
// `text` scans a text once from the front. At each token start (the
// beginning, or just after a blank or an opening character such as a quote,
// a bracket, a colon, a comma or "=" that was copied unchanged) it looks at
// the token there (the run up to the next white space or closing character)
// and replaces, in this order:
//   - a path: anything starting with "/" followed by a non-blank, or with
//     "~/"; or a token holding a "/" and a letter (but for the words "i/o",
//     "n/a", "and/or", "read/write" and "input/output" in any case). A path
//     runs to the end of its line, and may hold blanks, unless an error
//     ending such as ": No such file or directory" or the quote or bracket
//     that opened it comes first (a closing one: at the end of the line or
//     before a blank or punctuation, so "Anna's Photos" stays whole); it
//     becomes `path` of that text;
//   - a web address ("scheme://..."): "<web address>";
//   - an e-mail address (an "@" after the first character, a "." after it):
//     "<email>";
//   - a long value (32 or more of letters, digits and "+-./=_"): "<long value>".
// Everything else is copied. Bytes that are not UTF-8 are taken as U+FFFD
// first, so the result is always UTF-8.
//
// `path` is "path:" and the first 12 hex digits of a keyed BLAKE3 hash of the
// path's bytes: the same path gives the same word in every line and every
// process of one backup, and nothing of the name.
//
// Thread-safety: immutable once made; share it freely.
#pragma once

#include <string>
#include <string_view>

#include "core/crypto/blake3.h"
#include "core/crypto/keys.h"

namespace ferrolune::logs {

class Redactor {
 public:
  explicit Redactor(const blake3::Key& key) : key_(key) {}
  // The redactor of a backup: its key comes from the blob-id subkey, so every
  // process that opens the backup hashes paths alike.
  static Redactor of(const keys::Keys& keys) { return Redactor(key_of(keys)); }
  static blake3::Key key_of(const keys::Keys& keys);

  std::string text(std::string_view text) const;
  std::string path(std::string_view path) const;
  const blake3::Key& key() const { return key_; }

 private:
  blake3::Key key_;
};

}  // namespace ferrolune::logs
