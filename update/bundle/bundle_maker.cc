/*
 * Builds a signed bundle in a temporary folder beside its destination and then moves it into
 * place. make drives the steps in a fixed order: lay_out writes the folders, the Info.plist and
 * the executables, sign digests the finished files into a JSON manifest and signs that text, and
 * only then does the bundle get its real name. Changing a listed file after sign would leave its
 * digest in the manifest stale. A step that fails hands its error up, and make removes the
 * temporary folder.
 */
#include "update/bundle/bundle_maker.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "base/base64.h"
#include "base/hex.h"
#include "base/random.h"
#include "core/json/json_record.h"
#include "platform/fd.h"
#include "platform/folders.h"

namespace ferrolune::bundle {
namespace {

namespace fs = std::filesystem;

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Turns the hex seed into an OpenSSL key that frees itself. 64 digits decode to the 32 raw bytes
// Ed25519 takes; any other length is refused before OpenSSL sees it.
Result<Key> private_key(std::string_view seed) {
  Bytes raw = FL_TRY(hex::decode(seed));
  if (raw.size() != 32) return fail("a signing seed is 64 hex digits");
  Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()),
          EVP_PKEY_free);
  if (!key) return fail("the signing seed isn't an Ed25519 key");
  return key;
}

}  // namespace

Result<Bytes> sign_message(std::string_view seed, std::string_view message) {
  Key key = FL_TRY(private_key(seed));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  Bytes signature(ed25519::kSignatureSize);
  size_t length = signature.size();
  // The digest type is null because Ed25519 does its own hashing and signs the message in one
  // call. length goes in as the room available and comes back as the bytes written, so it is
  // compared once more at the end.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      length != signature.size()) {
    return fail("signing failed");
  }
  return signature;
}

namespace {

Result<void> write_file(const fs::path& file, std::string_view text, mode_t mode) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, so the text
  // can't land in a file elsewhere.
  platform::Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
  if (!fd.ok()) return fail_errno("open", file);
  FL_CHECK(platform::write_all(
      fd.get(), ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()), file));
  // The mode given to open is narrowed by the umask and ignored for a file that already exists.
  // With a umask of 077, 0644 would come out as 0600; fchmod sets it exactly.
  if (::fchmod(fd.get(), mode) != 0) return fail_errno("fchmod", file);
  return {};
}

// Missing parents are made too, and a folder that already exists is no error.
Result<void> make_folders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(Error::os(ec.value(), "mkdir", folder));
  return {};
}

Result<void> copy_program(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail(Error::os(ec.value(), "copy", from));
  // The copy takes over the source's permissions, which may lack the execute bits or be narrower
  // than other users need.
  if (::chmod(to.c_str(), 0755) != 0) return fail_errno("chmod", to);
  return {};
}

// A version is written into XML and into space-separated notes.
Result<void> check_version(std::string_view version) {
  if (version.empty()) return fail("a bundle needs a version");
  for (char c : version) {
    // Refuses white space, control characters and XML's own marks, since info_plist inserts the
    // version unescaped. "1.2-beta" passes, "1.2 beta" doesn't.
    if (c <= ' ' || c == '<' || c == '>' || c == '&' || c == 0x7f) {
      return fail("the version {:?} can't be written into a bundle", version);
    }
  }
  return {};
}

// Started as Contents/MacOS/Ferrolune, the script steps from its own folder to
// ../Resources/bin/ferrolune. exec keeps the process id and passes on the exit status, and the
// quoted "$@" keeps arguments with spaces whole.
constexpr std::string_view kLauncher =
    "#!/bin/sh\n"
    "# Stands in for the desktop app: runs the program with the same arguments.\n"
    "exec \"$(dirname \"$0\")/../Resources/bin/ferrolune\" \"$@\"\n";

Result<void> lay_out(const fs::path& bundle, const Contents& contents,
                     const ed25519::PublicKey& update_key) {
  FL_CHECK(make_folders(bundle / "Contents/MacOS"));
  FL_CHECK(make_folders(bundle / "Contents/Resources/bin"));
  for (const fs::path& folder : {bundle, bundle / "Contents", bundle / "Contents/MacOS",
                                 bundle / "Contents/Resources", bundle / "Contents/Resources/bin"}) {
    // Folders are created under the umask as well, so each level gets its mode by name; chmod on
    // the bundle alone wouldn't reach the inner ones.
    if (::chmod(folder.c_str(), 0755) != 0) return fail_errno("chmod", folder);
  }
  FL_CHECK(write_file(bundle / "Contents/Info.plist", info_plist(contents.version, update_key), 0644));
  FL_CHECK(copy_program(contents.agent, bundle / codesign::kAgentExecutable));
  if (contents.app) return copy_program(*contents.app, bundle / codesign::kAppExecutable);
  return write_file(bundle / codesign::kAppExecutable, kLauncher, 0755);
}

}  // namespace

Result<ed25519::PublicKey> public_key_of(std::string_view seed) {
  Key key = FL_TRY(private_key(seed));
  ed25519::PublicKey out{};
  size_t length = out.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &length) != 1 || length != out.size()) {
    return fail("the signing seed has no public key");
  }
  return out;
}

// The manifest holds the signer's team, the code entries as given and a digest for each regular
// file found. The code entries aren't compared with the files here, so a caller must name paths
// that exist in the bundle.
Result<void> sign(const fs::path& bundle, const std::vector<codesign::CodeEntry>& code,
                  const Signer& signer) {
  codesign::Manifest manifest{signer.team, code, {}};
  const fs::path signatures = bundle / fs::path(codesign::kManifestFile).parent_path();
  // The old signature folder goes before the listing starts; otherwise the new manifest would list
  // files that are about to be rewritten.
  platform::remove_whole(signatures);
  std::error_code ec;
  fs::recursive_directory_iterator it(bundle, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // is_regular_file follows links, so a link to a file would pass it; the second test keeps
    // links out of the manifest.
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    // Paths are kept relative to the bundle, which is why make can sign under a temporary name and
    // rename afterwards.
    manifest.files.push_back({it->path().lexically_relative(bundle).string(),
                              FL_TRY(codesign::file_digest(it->path()))});
  }
  if (ec) return fail(Error::os(ec.value(), "list", bundle));
  std::string text = FL_TRY(json::serialize_json(manifest));
  // The signature covers exactly the bytes written as the manifest below; serializing a second
  // time for the file could break the match.
  Bytes signature = FL_TRY(sign_message(signer.seed, text));
  FL_CHECK(make_folders(signatures));
  FL_CHECK(write_file(bundle / codesign::kManifestFile, text, 0644));
  return write_file(bundle / codesign::kSignatureFile,
                    std::string_view(reinterpret_cast<const char*>(signature.data()), signature.size()),
                    0644);
}

std::vector<codesign::CodeEntry> app_code(bool hardened, std::string_view agent_id) {
  return {{"com.ferrolune.app", std::string(codesign::kAppExecutable), hardened},
          {std::string(agent_id), std::string(codesign::kAgentExecutable), hardened}};
}

// The version must already have passed check_version, as make sees to. Each <string> follows its
// <key> with only white space between, the shape update::plist_string looks for. A 32-byte key
// becomes 44 base64 characters.
std::string info_plist(std::string_view version, const std::optional<ed25519::PublicKey>& update_key) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "  <key>CFBundleIdentifier</key>\n"
      "  <string>com.ferrolune.app</string>\n"
      "  <key>CFBundleVersion</key>\n"
      "  <string>";
  text += version;
  text += "</string>\n";
  if (update_key) {
    text += "  <key>SUPublicEDKey</key>\n  <string>";
    text += base64::to_base64(ByteView(update_key->data(), update_key->size()));
    text += "</string>\n";
  }
  text += "</dict>\n</plist>\n";
  return text;
}

Result<void> make(const fs::path& bundle, const Contents& contents, const Signer& signer) {
  FL_CHECK(check_version(contents.version));
  // Worked out before anything is written, so a bad seed fails with no folder to clear away.
  const ed25519::PublicKey update_key =
      contents.update_key ? *contents.update_key : FL_TRY(public_key_of(signer.seed));
  // Made beside its place, so that the exchange below stays on one file system.
  const fs::path fresh = bundle.parent_path() / (bundle.filename().string() + "." +
                                                 random::new_name() + ".tmp");
  Result<void> made = lay_out(fresh, contents, update_key);
  if (made) made = sign(fresh, app_code(), signer);
  if (!made) {
    platform::remove_whole(fresh);
    return made;
  }
  std::error_code ec;
  // symlink_status doesn't follow links, so even a dangling link at the destination counts as
  // something to swap out.
  if (!fs::exists(fs::symlink_status(bundle, ec))) {
    if (::rename(fresh.c_str(), bundle.c_str()) == 0) return {};
    // The error is taken from errno before the cleanup, whose own system calls could overwrite it.
    Error e = Error::os(errno, "rename", bundle);
    platform::remove_whole(fresh);
    return fail(std::move(e));
  }
  auto swapped = platform::exchange(fresh, bundle);
  // If the exchange failed, this name still holds the new bundle, which is dropped, and the one in
  // place stays.
  platform::remove_whole(fresh);  // the old bundle, once swapped
  return swapped;
}

}  // namespace ferrolune::bundle
