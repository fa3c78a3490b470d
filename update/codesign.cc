/*
 * Decides whether a running process or a file on disk is the maker's signed code. A requirement is
 * a line of text naming a team and an identifier; read_requirement takes it apart again and
 * signed_as holds it against the signed manifest of the bundle around the code. check_parent and
 * check_peer only find a process id and leave the rest to check_guest, which also ties the process
 * to the file by digest, while check_static looks at the disk alone. A lookup that fails counts as
 * a requirement not met.
 */
#include "update/codesign.h"

#include <unistd.h>

#include "platform/process.h"
#include "update/macho.h"
#include "update/manifest.h"
#include "update/this_program.h"

namespace ferrolune::codesign {
namespace {

namespace fs = std::filesystem;

// requirement_text writes with these pieces and read_requirement parses with them, so the two
// can't drift apart. Team FLTEST0001 and identifier com.ferrolune.app give: anchor apple generic
// and certificate leaf[subject.OU] = "FLTEST0001" and identifier "com.ferrolune.app".
constexpr std::string_view kHead = "anchor apple generic and certificate leaf[subject.OU] = \"";
constexpr std::string_view kMiddle = "\" and identifier \"";

struct Wanted {
  std::string team;
  std::string identifier;
};

// Only requirements of the one form this program writes are understood;
// anything else is a requirement that cannot be made, so nothing meets it.
std::optional<Wanted> read_requirement(std::string_view text) {
  if (!text.starts_with(kHead) || !text.ends_with('"')) return std::nullopt;
  text.remove_prefix(kHead.size());
  text.remove_suffix(1);
  // What is left here looks like FLTEST0001" and identifier "com.ferrolune.app, and the first
  // middle piece splits it in two.
  size_t middle = text.find(kMiddle);
  if (middle == std::string_view::npos) return std::nullopt;
  Wanted w{std::string(text.substr(0, middle)), std::string(text.substr(middle + kMiddle.size()))};
  // A quote left in either half means the text has further clauses, such as com.a" or identifier
  // "com.b, which this form can't express.
  if (w.team.find('"') != std::string::npos || w.identifier.find('"') != std::string::npos) {
    return std::nullopt;
  }
  return w;
}

// The bundle's signature holds, the code at `at` carries the wanted
// identifier under the maker's team, and the bundle is as it was signed.
std::optional<Manifest> signed_as(const Located& at, const Wanted& wanted, const Maker& maker) {
  // The team is compared twice: here with the maker's, before anything is read from disk, and
  // below with the one the manifest names.
  if (!team_id_is_well_formed(maker.team_id) || wanted.team != maker.team_id) return std::nullopt;
  auto manifest = read_signed_manifest(at.bundle, maker);
  if (!manifest || manifest->team != wanted.team) return std::nullopt;
  const CodeEntry* code = manifest->code_at(at.relative);
  if (code == nullptr || code->identifier != wanted.identifier) return std::nullopt;
  // The code list gives the identifier and the file list the digest, and the path must be in both.
  // check_guest relies on this: it uses code_at and file_at on the returned manifest without
  // testing for null.
  if (manifest->file_at(at.relative) == nullptr) return std::nullopt;
  if (!check_contents(at.bundle, *manifest)) return std::nullopt;
  return std::move(*manifest);
}

// What the running process is, read while it is pinned: its executable's
// path and digest and its tracer, all of one and the same process.
struct Running {
  fs::path executable;
  std::string digest;
  pid_t tracer = 0;
};

// Process ids are reused, so separate reads by id could describe two different processes. The
// reads sit between two looks at the start time, which must agree, and the pinned process must
// still be running at the end; otherwise there is no answer.
std::optional<Running> running(pid_t pid) {
  auto pinned = platform::pin_process(pid);
  if (!pinned) return std::nullopt;
  auto started = platform::start_time(pid);
  auto path = platform::executable_path(pid);
  auto exe = platform::open_executable(pid);
  if (!started || !path || !exe) return std::nullopt;
  // The digest comes from the opened executable, not from opening the path again, where another
  // file may lie by now.
  auto digest = descriptor_digest(exe->get(), *path);
  auto tracer = platform::tracer(pid);
  auto started_after = platform::start_time(pid);
  if (!digest || !tracer || !started_after || *started != *started_after) return std::nullopt;
  if (!platform::still_running(*pinned)) return std::nullopt;
  return Running{*path, *digest, *tracer};
}

// Tells whether a library path recorded in an executable stays within the bundle's or the system's
// places. A step up with ".." is refused, except for the one that leads from the executable's
// folder to Frameworks: "@executable_path/../Frameworks/A.framework/A" passes,
// "@executable_path/../Frameworks/../A" doesn't.
bool allowed_link(std::string_view path) {
  auto no_parent_step = [](std::string_view p) {
    for (const auto& part : fs::path(p)) {
      if (part == "..") return false;
    }
    return true;
  };
  constexpr std::string_view kFrameworks = "@executable_path/../Frameworks";
  if (path.starts_with(kFrameworks)) {
    std::string_view rest = path.substr(kFrameworks.size());
    // The name must end here or go on with a slash. "@executable_path/../FrameworksOld/A" leaves
    // "Old/A", so it falls through to the general rule and fails there on its "..".
    if (rest.empty() || rest.starts_with('/')) return no_parent_step(rest);
  }
  if (!no_parent_step(path)) return false;
  for (std::string_view prefix : {"@executable_path/", "@loader_path/", "@rpath/", "/usr/lib/",
                                  "/System/Library/"}) {
    // Each prefix ends in a slash, so "/usr/libexec/x" doesn't pass for "/usr/lib/".
    if (path.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

std::string requirement_text(std::string_view team, std::string_view identifier) {
  return std::string(kHead) + std::string(team) + std::string(kMiddle) + std::string(identifier) +
         "\"";
}

// None when the maker's team id isn't well formed. parent_is_not_app and peer_is_not_app then
// answer true, since nothing can be shown to be the app.
std::optional<Requirement> app_requirement(const Maker& maker) {
  if (!team_id_is_well_formed(maker.team_id)) return std::nullopt;
  return Requirement{.text = requirement_text(maker.team_id, kAppIdentifier),
                     .expected_bundle = std::nullopt,
                     .hardened_runtime = true,
                     .check_links = false};
}

bool check_guest(const GuestAttributes& guest, const Requirement& requirement, const Maker& maker) {
  auto wanted = read_requirement(requirement.text);
  // Zero and negative ids don't name a single process.
  if (!wanted || guest.pid < 1) return false;
  auto now = running(guest.pid);
  if (!now) return false;
  auto at = locate(now->executable);
  if (!at) return false;
  auto manifest = signed_as(*at, *wanted, maker);
  // The file on disk may have been replaced since the process started.
  if (!manifest || manifest->file_at(at->relative)->blake3 != now->digest) return false;
  // The digest speaks for the file, not for memory that a tracer could have changed, so a hardened
  // requirement needs both the signed flag and no tracer at this moment.
  if (requirement.hardened_runtime &&
      (!manifest->code_at(at->relative)->hardened_runtime || now->tracer != 0)) {
    return false;
  }
  if (requirement.expected_bundle) {
    return check_bundle_path(*requirement.expected_bundle, requirement.check_links, now->executable);
  }
  return true;
}

bool check_parent(const Requirement& requirement, const Maker& maker) {
  const pid_t parent = ::getppid();
  // An id of 1 is the init process, which adopts orphans, and 0 means a parent outside this
  // process's namespace; neither is the one that started us.
  if (parent < 2) return false;
  // Still our parent afterwards: the id was not handed to another process.
  return check_guest({parent}, requirement, maker) && ::getppid() == parent;
}

bool check_peer(int socket, const Requirement& requirement, const Maker& maker) {
  auto peer = platform::peer_credentials(socket);
  return peer && check_guest({peer->pid}, requirement, maker);
}

// Only the team, the identifier and the bundle's contents count here. With no process to look at,
// the hardened flag and tracing that check_guest weighs play no part.
bool check_static(const fs::path& code, std::string_view requirement, const Maker& maker) {
  auto wanted = read_requirement(requirement);
  if (!wanted) return false;
  auto at = locate(code);
  return at && signed_as(*at, *wanted, maker).has_value();
}

// Standard output is left out on purpose of the test: with output piped to another program, the
// answer is still yes.
bool at_terminal() { return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1; }

// The order matters: without a usable team id the answer is true even at a terminal, and at a
// terminal the parent, usually a shell, isn't examined.
bool parent_is_not_app(const Maker& maker) {
  auto requirement = app_requirement(maker);
  if (!requirement) return true;
  if (at_terminal()) return false;
  return !check_parent(*requirement, maker);
}

bool peer_is_not_app(int socket, const Maker& maker) {
  auto requirement = app_requirement(maker);
  if (!requirement) return true;
  auto peer = platform::peer_credentials(socket);
  if (!peer) return true;
  // A peer of the same user that runs the same content as this program is accepted by digest, with
  // no signature check. Both halves are needed: the same program under another user goes on to the
  // full check.
  if (peer->uid == ::getuid() && runs_content(peer->pid, this_program().digest)) return false;
  return !check_peer(socket, *requirement, maker);
}

Result<void> kept_copy_is_signed(const fs::path& bundle, const Maker& maker) {
  if (!team_id_is_well_formed(maker.team_id)) {
    return fail("this build doesn't know what Ferrolune is signed as");
  }
  bool app = check_static(bundle, requirement_text(maker.team_id, kAppIdentifier), maker);
  // The agent is looked at only once the app has passed, and both must be signed by the same team
  // under their own identifiers.
  bool agent = app && check_static(bundle / kAgentExecutable,
                                   requirement_text(maker.team_id, kAgentIdentifier), maker);
  if (!agent) return fail("the copy kept to go back to isn't signed as Ferrolune");
  return {};
}

bool check_bundle_path(const fs::path& expected_bundle, bool check_links, const fs::path& code_path) {
  std::error_code ec;
  fs::path code = fs::canonical(code_path, ec);
  if (ec) return false;
  // Only the parent is resolved. Resolving the whole path would follow a link standing in the
  // bundle's place and hide it from the symlink test below.
  fs::path parent = fs::canonical(expected_bundle.parent_path(), ec);
  if (ec) return false;
  fs::path joined = parent / expected_bundle.filename();
  auto status = fs::symlink_status(joined, ec);
  if (ec || !fs::exists(status) || fs::is_symlink(status)) return false;
  auto same = [](const fs::path& a, const fs::path& b) {
    return a.native() == b.native() || a.lexically_normal() == b.lexically_normal();
  };
  // The code must be the bundle itself or its main executable; another file inside the bundle,
  // such as the agent, doesn't match.
  if (!same(code, joined) && !same(code, joined / kAppExecutable)) return false;
  return !check_links || bundle_links_are_safe(expected_bundle);
}

bool bundle_links_are_safe(const fs::path& bundle) {
  std::vector<fs::path> files{bundle / kAppExecutable};
  std::error_code ec;
  // A folder that can't be listed leaves the main executable alone to examine.
  fs::directory_iterator it(bundle / "Contents/Frameworks", ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path name = it->path().filename();
    // A framework's binary is taken to bear the folder's name, so A.framework gives A.framework/A.
    // Anything else in the folder, such as a loose libx.dylib, fails the whole bundle, as its
    // links would go unexamined.
    if (name.extension() != ".framework" || name.stem().empty()) return false;
    files.push_back(it->path() / name.stem());
  }
  for (const fs::path& file : files) {
    auto linked = macho::linked_libraries(file);
    // A file whose libraries can't be read fails the bundle too; it isn't passed over.
    if (!linked) return false;
    for (const std::string& path : *linked) {
      if (!allowed_link(path)) return false;
    }
  }
  return true;
}

}  // namespace ferrolune::codesign
