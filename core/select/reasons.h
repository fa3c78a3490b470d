// Classes of skip reasons, and whether a file's content is worth compressing.
//
// A reason text is the identity of a rule, so every comparison here is byte
// for byte on the exact text. Safety reasons protect the backup itself or the
// system and can never be turned off; mark reasons depend on marks in or
// beside a folder, which may change between a pass and a later question.
// `worth_compressing` judges by the extension of a file's name alone and
// allocates nothing, since the file reader asks it once per file.
//
// Pure functions without state; thread-safe.
#pragma once

#include <array>
#include <filesystem>
#include <string_view>

namespace ferrolune::excludes {

inline constexpr std::array<std::string_view, 10> kSafetyReasons{
    "system log",
    "system file",
    "system index",
    "system file versions",
    "system temporary files",
    "Ferrolune's own files",
    "left by a restore that didn't finish",
    "the same files again, under another path",
    "lives in the cloud and isn't on this Mac",
    "repositories inside skipped folders, past the 1,024 that are kept",
};

inline constexpr std::array<std::string_view, 5> kMarkReasons{
    "excluded from Time Machine",
    "Python virtual environment",
    "marked as a cache by CACHEDIR.TAG",
    "Xcode build output",
    "build output, ignored by its project",
};

// Reasons ending with these depend on a project file or .gitignore beside
// the folder. The plural ", beside their project file" is deliberately not
// among them.
inline constexpr std::array<std::string_view, 2> kMarkReasonEndings{
    ", beside its project file",
    ", ignored by its project",
};

// Extensions of formats that are compressed already, lower case; compared
// without regard to ASCII case.
inline constexpr std::array<std::string_view, 41> kCompressedExtensions{
    "jpg", "jpeg", "png",  "gif",  "webp",  "heic",    "heif", "avif",    "mp4",  "m4v",  "mov",
    "mkv", "webm", "avi",  "mp3",  "m4a",   "aac",     "flac", "ogg",     "opus", "zip",  "gz",
    "tgz", "bz2",  "xz",   "zst",  "7z",    "rar",     "dmg",  "pdf",     "docx", "xlsx", "pptx",
    "pages", "numbers", "key", "parquet", "whl", "jar", "ipa", "apk",
};

bool is_safety(std::string_view reason);
bool goes_by_marks(std::string_view reason);
bool worth_compressing(const std::filesystem::path& path);

}  // namespace ferrolune::excludes
