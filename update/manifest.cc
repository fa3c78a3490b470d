/*
 * Reads an app bundle's manifest, proves it against the maker's key, and compares the bundle's
 * files with it. `locate` finds the bundle a piece of code belongs to, and `read_signed_manifest`
 * then gives its manifest. That proves only the list; `check_contents` proves the files and relies
 * on a manifest that has already passed the signature check. Digests are taken in pieces through a
 * descriptor, so large files aren't held in memory.
 */
#include "update/manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <set>

#include "base/hex.h"
#include "core/crypto/blake3.h"
#include "platform/fd.h"
#include "platform/read_file.h"

namespace ferrolune::codesign {
namespace {

namespace fs = std::filesystem;

// A manifest is a list of paths and digests; anything near this size is not one.
constexpr uint64_t kManifestCap = 16 * 1024 * 1024;

// Every regular file under `bundle`, relative; fails on anything that is
// neither a file nor a folder (links included, which could lead out).
Result<std::set<std::string>> bundle_files(const fs::path& bundle) {
  std::set<std::string> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(bundle, ec), end;
  if (ec) return fail(Error::os(ec.value(), "list", bundle));
  for (; it != end; it.increment(ec)) {
    if (ec) return fail(Error::os(ec.value(), "list", bundle));
    // Looks at the entry itself and doesn't follow links, so a link fails the test below even when
    // it points to a regular file.
    auto status = it->symlink_status(ec);
    if (ec) return fail(Error::os(ec.value(), "stat", it->path()));
    if (fs::is_directory(status)) continue;
    if (!fs::is_regular_file(status)) {
      return fail("{} is neither a file nor a folder", it->path().string());
    }
    out.insert(it->path().lexically_relative(bundle).string());
  }
  // A failed step can end the walk and leave the loop before its own check; without this one, a
  // partial list would pass for the whole bundle.
  if (ec) return fail(Error::os(ec.value(), "list", bundle));
  return out;
}

bool is_bundle(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(folder / kManifestFile, ec);
}

}  // namespace

// The pointer leads into this manifest's own list, so it lasts only while the manifest lives and
// the list is unchanged; null when the path isn't listed.
const CodeEntry* Manifest::code_at(std::string_view path) const {
  for (const CodeEntry& c : code) {
    if (c.path == path) return &c;
  }
  return nullptr;
}

const FileEntry* Manifest::file_at(std::string_view path) const {
  for (const FileEntry& f : files) {
    if (f.path == path) return &f;
  }
  return nullptr;
}

Result<std::string> descriptor_digest(int fd, const fs::path& shown_as) {
  blake3::Hasher hasher;
  std::array<uint8_t, 64 * 1024> buffer;
  for (;;) {
    size_t n = FL_TRY(platform::read_full(fd, buffer, shown_as));
    hasher.update(std::span<const uint8_t>(buffer.data(), n));
    // A short read marks the end. A file of 100'000 bytes comes as 65'536 and then 34'464; one of
    // exactly 65'536 takes a second, empty read.
    if (n < buffer.size()) break;
  }
  return hex::encode(hasher.finalize());
}

Result<std::string> file_digest(const fs::path& file) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a link, so the digest is of
  // the named file itself.
  platform::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.ok()) return fail_errno("open", file);
  return descriptor_digest(fd.get(), file);
}

Result<Manifest> read_signed_manifest(const fs::path& bundle, const Maker& maker) {
  Bytes text = FL_TRY(platform::read_file(bundle / kManifestFile, kManifestCap));
  if (text.size() > kManifestCap) return fail("the bundle's manifest is too large");
  Bytes signature = FL_TRY(platform::read_file(bundle / kSignatureFile, ed25519::kSignatureSize));
  // The signature covers the exact bytes read, and is checked before they are parsed, so unproven
  // text doesn't reach the JSON reader.
  if (!ed25519::verify(signature, text, maker.key)) {
    return fail("the bundle's manifest isn't signed by the maker");
  }
  std::string_view json(reinterpret_cast<const char*>(text.data()), text.size());
  return json::deserialize_json<Manifest>(json);
}

Result<void> check_contents(const fs::path& bundle, const Manifest& manifest) {
  auto present = FL_TRY(bundle_files(bundle));
  present.erase(std::string(kManifestFile));
  present.erase(std::string(kSignatureFile));
  for (const FileEntry& f : manifest.files) {
    // Erasing does two jobs: it shows that the walk found the path, before anything is opened, and
    // leaves only unlisted files at the end. A path listed twice fails the second time, as does an
    // entry for the manifest or signature file.
    if (present.erase(f.path) == 0) return fail("{} is missing from the bundle", f.path);
    std::string digest = FL_TRY(file_digest(bundle / f.path));
    if (digest != f.blake3) return fail("{} has changed since it was signed", f.path);
  }
  if (!present.empty()) return fail("{} isn't in the bundle's manifest", *present.begin());
  return {};
}

std::optional<Located> locate(const fs::path& code) {
  std::error_code ec;
  if (fs::is_directory(code, ec)) {
    if (!is_bundle(code)) return std::nullopt;
    return Located{code, std::string(kAppExecutable)};
  }
  // The executables sit two or three folders deep in their bundle.
  fs::path folder = code.parent_path();
  // For Contents/Resources/bin/ferrolune the tries are bin, Resources, Contents and then the
  // bundle, the fourth and last. Code one folder deeper isn't found. The nearest folder with a
  // manifest wins.
  for (int depth = 0; depth < 4 && !folder.empty() && folder != folder.root_path(); ++depth) {
    if (is_bundle(folder)) return Located{folder, code.lexically_relative(folder).string()};
    folder = folder.parent_path();
  }
  return std::nullopt;
}

}  // namespace ferrolune::codesign
