#include "agent/shared/doctor_file.h"

#include <fcntl.h>

#include <cerrno>

#include "base/bytes.h"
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
    const Error cause = Error::os(errno, "open", file);
    return fail(Error::text("writing the report to " + records::path_text(file)).caused_by(cause));
  }
  FL_TRY(platform::write_all(fd.get(), as_bytes(text), file));
  return records::path_text(file);
}

Result<records::DoctorReply> doctor_reply_of(Report report,
                                             const std::optional<std::filesystem::path>& folder,
                                             uint64_t now) {
  records::DoctorReply reply{std::move(report.checks), std::string(kNote), std::nullopt,
                             std::nullopt};
  if (folder) {
    reply.path = FL_TRY(write_report(report.text, *folder, now));
  } else {
    reply.report = std::move(report.text);
  }
  return reply;
}

}  // namespace ferrolune::doctor
