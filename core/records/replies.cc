/*
 * Fills the restore job's text fields, passing file names and error texts through a lossy
 * conversion so that ill-formed bytes can't reach the reply.
 */
#include "core/records/replies.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/error_kinds.h"
#include "base/plural.h"
#include "base/utf8.h"

namespace ferrolune::records {

void RestoreStatus::add_failed(const std::filesystem::path& file, std::string why) {
  // The reason may quote a file name too.
  failed.emplace_back(path_text(file), utf8::lossy(why));
}

void RestoreStatus::set_finished(uint64_t files, uint64_t in_place) {
  // Keeps the unsigned subtraction from wrapping: files 3 with in_place 5 counts 0 restored and 3
  // already as saved.
  in_place = std::min(in_place, files);
  std::string text = plural::count(files - in_place, "file", "files") + " restored";
  if (in_place != 0) text += fmt::format("; {} already as saved", in_place);
  finished = std::move(text);
}

void RestoreStatus::set_error(const Error& e) { error = utf8::lossy(as_shown(e).full()); }

}  // namespace ferrolune::records
