// Extended attributes: reading an item's attributes to store with it,
// testing for the Time Machine exclusion mark, writing attributes back,
// telling which saved attributes an item no longer holds, and whether a
// file system's change times can be trusted.
//
// Every call acts on the item itself: a symbolic link at the end of the path
// is never followed (the l*xattr calls; O_NOFOLLOW when opening). Nothing
// here reports an error but `set`, for a caller that must tell an attribute
// the item refuses from one it took: an attribute that cannot be read is
// left out, a write that fails is passed over, and `ctime_vouches` answers
// CannotTell.
//
// Names the other system writes in its own form live in the `user.`
// namespace here; every other attribute is listed by its own name.
//
// Values longer than kValueLimit are never read, which bounds what one item
// can take in a tree node (the kernel refuses longer values anyway, so the
// limit matters for names that report a larger size than they hold).
//
// No state; any number of threads may call at once.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ferrolune::xattr::sys {

inline constexpr std::string_view kTimeMachine = "user.com.apple.metadata:com_apple_backup_excludeItem";
// Bookkeeping of the system that says nothing about the item's content.
inline constexpr std::array<std::string_view, 2> kLeftOut{
    "user.com.apple.lastuseddate#PS",
    "user.com.apple.provenance",
};
inline constexpr size_t kValueLimit = 65'536;

// A name and its value, as a tree node stores them.
using Attribute = std::pair<std::string, std::string>;
// Sorted by name in byte order, then by value; names unique.
using Attributes = std::vector<Attribute>;

struct Marked {
  Attributes attributes;
  bool time_machine = false;
};

Marked read_marked(const std::filesystem::path& path);
bool time_machine_excluded(const std::filesystem::path& path);
// Sets each attribute in order; removes nothing the item already has.
void write(const std::filesystem::path& path, const Attributes& attributes);
// Sets one attribute: 0, or the system's error code.
int set(const std::filesystem::path& path, const Attribute& attribute);
// The attributes of `saved` that the item lacks or holds with another
// value: those that writing `saved` again would change. Attributes the item
// has beyond `saved` don't count, as writing removes nothing.
Attributes astray(const std::filesystem::path& path, const Attributes& saved);

enum class Vouch { Yes, No, CannotTell };
// Whether the file system holding the folder `path` keeps change times that
// prove an unchanged folder; CannotTell when the folder is not on `device`.
Vouch ctime_vouches(const std::filesystem::path& path, dev_t device);

// The two calls `read_marked` makes, with the meaning of llistxattr and
// lgetxattr (a size of 0 asks for the length); a fake stands in for tests.
class Source {
 public:
  virtual ~Source() = default;
  virtual ssize_t list(char* buffer, size_t size) = 0;
  virtual ssize_t get(const char* name, char* buffer, size_t size) = 0;
};
Marked read_marked_from(Source& source);

}  // namespace ferrolune::xattr::sys
