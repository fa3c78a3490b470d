/*
 * Turns a finished report into the reply of the `doctor` command, saving its text on the way when
 * a folder was given. doctor_reply_of makes that choice and hands the text to write_report, which
 * gets the file's name from file_name, so the caller's `now` alone settles the day in the name. A
 * failed open or write ends the whole call with an error, and no reply is built then.
 */
#include "agent/shared/doctor_file.h"

#include <fcntl.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/bytes.h"
#include "base/error_kinds.h"
#include "core/records/path_text.h"
#include "core/state/logs.h"
#include "platform/durable.h"
#include "platform/fd.h"

namespace ferrolune::doctor {

std::string file_name(uint64_t now) {
  return "ferrolune-doctor-" + logs::utc(now).substr(0, 10) + ".txt";
}

Result<std::string> write_report(std::string_view text, const std::filesystem::path& folder,
                                 uint64_t now) {
  const std::filesystem::path file = folder / file_name(now);
  platform::Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                          platform::kPrivateFile));
  if (!fd.ok()) {
    // Copied before anything else runs, because building the error below allocates and formats,
    // and either may overwrite errno.
    const int code = errno;
    const Error failure = Error::text("writing the report to " + records::path_text(file))
                              .caused_by(Error::os(code, "open", file));
    // A folder named by mistake is the person's to mend, and the words say
    // how; the system's own error stays beneath them.
    if (code == ENOENT || code == ENOTDIR) {
      const std::string named = records::path_text(folder);
      std::string words =
          code == ENOENT
              ? fmt::format("there's no folder {}, so the report can't be written there. Make "
                            "the folder first, or name another with `--to`",
                            named)
              : fmt::format("{} isn't a folder, so the report can't be written there. Name a "
                            "folder with `--to`",
                            named);
      return fail(Error::of(InWords{std::move(words)}).caused_by(failure));
    }
    return fail(failure);
  }
  FL_TRY(platform::write_all(fd.get(), as_bytes(text), file));
  return records::path_text(file);
}

Result<records::DoctorReply> doctor_reply_of(Report report,
                                             const std::optional<std::filesystem::path>& folder,
                                             uint64_t now) {
  records::DoctorReply reply{std::move(report.checks), std::string(kNote), std::nullopt,
                             std::nullopt};
  // The reply carries either the path or the text, and the other stays empty. Moving the checks
  // out above leaves report.text intact, so both branches can still use it.
  if (folder) {
    reply.path = FL_TRY(write_report(report.text, *folder, now));
  } else {
    reply.report = std::move(report.text);
  }
  return reply;
}

}  // namespace ferrolune::doctor
