// The signed manifest of an app bundle, which stands in on Linux for the
// code signature of the bundle and of the executables in it.
//
// "Ferrolune.app/Contents/_CodeSignature/manifest.json" lists the team, each
// piece of code (its signing identifier, its path in the bundle and whether
// it runs with the hardened runtime) and every file of the bundle with its
// BLAKE3 digest; "manifest.sig" beside it holds the maker's 64-byte Ed25519
// signature of those exact bytes. The two files themselves are not listed.
// A bundle is intact when the signature holds, every listed file has its
// digest and nothing else is in the bundle but folders. Thread-safe: no
// state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/json/json_record.h"
#include "update/maker.h"

namespace ferrolune::codesign {

inline constexpr std::string_view kManifestFile = "Contents/_CodeSignature/manifest.json";
inline constexpr std::string_view kSignatureFile = "Contents/_CodeSignature/manifest.sig";
inline constexpr std::string_view kAppExecutable = "Contents/MacOS/Ferrolune";
inline constexpr std::string_view kAgentExecutable = "Contents/Resources/bin/ferrolune";

struct CodeEntry {
  std::string identifier;
  std::string path;  // relative to the bundle
  bool hardened_runtime = false;
  static constexpr auto json_form() {
    using namespace json;
    return record<CodeEntry>("CodeEntry", field("identifier", &CodeEntry::identifier, required),
                             field("path", &CodeEntry::path, required),
                             field("hardened_runtime", &CodeEntry::hardened_runtime, required))
        .refuse_unknown()
        .object_only();
  }
};

struct FileEntry {
  std::string path;    // relative to the bundle
  std::string blake3;  // 64 lower-case hex digits
  static constexpr auto json_form() {
    using namespace json;
    return record<FileEntry>("FileEntry", field("path", &FileEntry::path, required),
                             field("blake3", &FileEntry::blake3, required))
        .refuse_unknown()
        .object_only();
  }
};

struct Manifest {
  std::string team;
  std::vector<CodeEntry> code;
  std::vector<FileEntry> files;
  static constexpr auto json_form() {
    using namespace json;
    return record<Manifest>("Manifest", field("team", &Manifest::team, required),
                            field("code", &Manifest::code, required),
                            field("files", &Manifest::files, required))
        .refuse_unknown()
        .object_only();
  }

  const CodeEntry* code_at(std::string_view path) const;
  const FileEntry* file_at(std::string_view path) const;
};

// The BLAKE3 digest of a file's contents, in hex.
Result<std::string> file_digest(const std::filesystem::path& file);
// The same of an open descriptor, read from where it stands.
Result<std::string> descriptor_digest(int fd, const std::filesystem::path& shown_as);

// Reads the manifest of `bundle` and checks the maker's signature over it.
Result<Manifest> read_signed_manifest(const std::filesystem::path& bundle, const Maker& maker);

// Every listed file has its digest, and the bundle holds nothing else.
Result<void> check_contents(const std::filesystem::path& bundle, const Manifest& manifest);

// The bundle that holds `code` (an app bundle, or a file inside one), with
// the code's path relative to it: the bundle's main executable for a bundle.
struct Located {
  std::filesystem::path bundle;
  std::string relative;
};
std::optional<Located> locate(const std::filesystem::path& code);

}  // namespace ferrolune::codesign
