/*
 * Chooses the wording for a failed call from its error code and, for some codes, from what stands
 * on disk when the text is made. The overload for an Error pulls out the OsError and passes its
 * code and path to the main one; attribute_failure_text answers refusals and oversize values
 * itself and sends other codes there too. A case that looks at the disk and finds nothing to name
 * leaves the switch, and so ends in the system's words like a code without a case.
 */
#include "core/restore/failure_text_internal.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "core/restore/write_files_internal.h"

namespace ferrolune::restore {
namespace fs = std::filesystem;
namespace {

// The folder above `at`, nearest the top, that is there but isn't a folder:
// what a "not a directory" failure met on the way down.
std::optional<fs::path> not_a_folder_above(const fs::path& at) {
  fs::path above;
  // Joined from the top down: for /a/b/c the paths looked at are /, /a and /a/b, never the last
  // part itself. stat follows links, so a link to a folder passes as one.
  for (const fs::path& part : at.parent_path()) {
    above /= part;
    struct stat st {};
    if (::stat(above.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISDIR(st.st_mode)) return above;
  }
  return std::nullopt;
}

std::string in_the_way_of_a_folder(const fs::path& thing) {
  return fmt::format(
      "{} isn't a folder, and this restore needs a folder there. Move it out of the way, or "
      "restore somewhere else",
      thing.string());
}

}  // namespace

std::string system_text(int code) { return std::error_code(code, std::generic_category()).message(); }

std::string failure_text(int code, const fs::path& at, const fs::path& destination) {
  // Without a path even a full disk reads as the system puts it, though the destination is known.
  if (at.empty()) return system_text(code);
  switch (code) {
    case ENOSPC:
      return fmt::format(
          "the disk that holds {} is full. Free up some space there, or restore somewhere else",
          destination.string());
    case EDQUOT:
      return fmt::format(
          "you have used up your quota on the disk that holds {}. Free up some of your space "
          "there, or restore somewhere else",
          destination.string());
    case EROFS:
      return fmt::format(
          "the disk that holds {} is mounted read-only. Restore somewhere else, or mount it for "
          "writing",
          destination.string());
    case EEXIST:
      // Only a folder that can't be made meets a name already taken: the
      // restore picks its own names for everything else.
      return in_the_way_of_a_folder(at);
    case ENOTDIR:
      if (std::optional<fs::path> thing = not_a_folder_above(at)) {
        return in_the_way_of_a_folder(*thing);
      }
      break;
    case EISDIR:
      return fmt::format(
          "{} is a folder, and this restore puts a file there. Move the folder out of the way, or "
          "restore somewhere else",
          at.string());
    case EACCES:
      // The search starts at the parent, as the sentence is about the folder to write in. An empty
      // answer gives nothing to name.
      if (fs::path folder = nearest_existing(at.parent_path()); !folder.empty()) {
        return fmt::format(
            "you can't write in {}. Give yourself write access to it, or restore somewhere else",
            folder.string());
      }
      break;
    default:
      break;
  }
  return system_text(code);
}

std::string failure_text(const Error& e, const fs::path& destination) {
  const OsError* os = e.find<OsError>();
  return os ? failure_text(os->code, os->path, destination) : e.full();
}

std::string attribute_failure_text(std::string_view name, int code, const fs::path& at,
                                   const fs::path& destination) {
  std::string why;
  switch (code) {
    // Both are caught here because failure_text would blame a folder above for EACCES and has no
    // case for EPERM.
    case EACCES:
    case EPERM:
      why = fmt::format(
          "you can't change {}. Give yourself write access to it, or restore somewhere else",
          at.string());
      break;
    case E2BIG:
    case ERANGE:
      why = fmt::format("its value is too long for the disk that holds {}. Restore somewhere else",
                        destination.string());
      break;
    default:
      // A full disk or a used-up quota keeps its advice this way, with the attribute's name put in
      // front below.
      why = failure_text(code, at, destination);
  }
  return fmt::format("putting back its attribute {}: {}", name, why);
}

}  // namespace ferrolune::restore
