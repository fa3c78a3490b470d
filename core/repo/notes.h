// Notes: small files directly in the state folder, each named by its note
// name, in which the repository and its neighbours remember what they have
// seen and who they are.
//
//   sealed    the local sealed form under the metadata subkey with the note
//             name as associated data, so a note copied to another name, cut
//             short or opened under another key set does not open;
//   anchored  a sealed note whose digest is also kept by an Anchor outside
//             the folder, keyed by the note's full path, so that an older
//             copy put back in its place, or the note moved elsewhere, reads
//             as absent.
//
// Readers never fail: a missing, unreadable, unopenable or non-UTF-8 note
// reads as the empty text, which owners take as "absent". Writers go through
// write_atomic, so a write that fails leaves the old note whole, or the new
// one whole when only the final folder sync failed. Anchored writes and
// removals talk to the anchor first: a crash between the two steps leaves a
// note that reads as absent, never an old one that reads as current.
//
// Thread-safety: no state of its own. An owner writing one note from several
// threads serialises the writes itself; the anchor serialises its own.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "core/crypto/keys.h"
#include "platform/clock.h"

namespace ferrolune::repo {

// The keeper of note digests, outside the state folder.
class Anchor {
 public:
  virtual ~Anchor() = default;
  // The digest kept for the note at `path`, or none when nothing is kept or
  // it cannot be read.
  virtual std::optional<std::string> read(const std::filesystem::path& path) = 0;
  // Keeps `digest` for `path`; none forgets what is kept.
  virtual Result<void> write(const std::filesystem::path& path,
                             std::optional<std::string> digest) = 0;
};

// BLAKE3 of the bytes as 64 lower-case hex digits.
std::string sealed_digest(ByteView bytes);

Result<void> write_note(const std::filesystem::path& folder, std::string_view name,
                        const keys::Keys& keys, std::string_view text);
std::string read_note(const std::filesystem::path& folder, std::string_view name,
                      const keys::Keys& keys);
// When the note was last written, in unix seconds by the system's clock;
// none when that can't be told.
std::optional<uint64_t> note_written_at(const std::filesystem::path& folder,
                                        std::string_view name);

Result<void> write_anchored(const std::filesystem::path& folder, std::string_view name,
                            const keys::Keys& keys, std::string_view text, Anchor& anchor);
std::string read_anchored(const std::filesystem::path& folder, std::string_view name,
                          const keys::Keys& keys, Anchor& anchor);
// Forgets the digest (on failure the file is kept), then deletes the file; a
// file already gone is no failure.
Result<void> remove_anchored(const std::filesystem::path& folder, std::string_view name,
                             Anchor& anchor);

// A number as notes hold them: decimal digits with an optional leading "+"
// and nothing else, within 64 bits; none otherwise.
std::optional<uint64_t> parse_decimal(std::string_view text);

// A note of names, one a line (known snapshots, vanished segments): each
// name once; empty lines are passed over.
std::set<std::string> parse_names(std::string_view text);

// Former computer ids this computer also answers for, each with the unix
// seconds when it became former.
using FormerComputers = std::map<std::string, uint64_t>;

// The note's lines "{id} {seconds}", sorted, joined by line feeds.
std::string format_former_computers(const FormerComputers& map);
// Reads those lines; a line whose last blank is not followed by a decimal
// number is an id added `now`. Never fails; empty lines are passed over.
FormerComputers parse_former_computers(std::string_view text, uint64_t now);

// The note as parse_former_computers reads it, a line without a time taken
// as added when the note was last written (`clock`'s now when that can't be
// told).
FormerComputers read_former_computers(const std::filesystem::path& folder, const keys::Keys& keys,
                                      const platform::Clock& clock = platform::system_clock());
Result<void> write_former_computers(const std::filesystem::path& folder, const keys::Keys& keys,
                                    const FormerComputers& map);

}  // namespace ferrolune::repo
