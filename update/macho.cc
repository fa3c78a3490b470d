/*
 * Collects the library names and run paths from a Mach-O file, be it a single image or a universal
 * file with several. The file's first four bytes decide which: a universal file gives a list of
 * slice offsets, and each slice is then parsed as an image of its own. All slices add to one list,
 * in file order and with duplicates kept, and one bad slice fails the whole read. Sizes and
 * offsets come from the file, so each is checked before it is used.
 */
#include "update/macho.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>

#include "base/fixed.h"
#include "platform/fd.h"

namespace ferrolune::macho {
namespace {

// Compared as raw bytes, since the universal header is big-endian, while the image headers are
// read as little-endian.
constexpr std::array<uint8_t, 4> kFatMagic = {0xCA, 0xFE, 0xBA, 0xBE};
constexpr uint32_t kMagic64 = 0xFEEDFACF;
constexpr size_t kHeaderSize = 32;
constexpr size_t kSliceRecordSize = 20;

constexpr uint32_t kLoadDylib = 0xC;
constexpr uint32_t kLoadWeakDylib = 0x80000018;
constexpr uint32_t kRpath = 0x8000001C;
constexpr uint32_t kReexportDylib = 0x8000001F;
constexpr uint32_t kLazyLoadDylib = 0x20;
constexpr uint32_t kLoadUpwardDylib = 0x80000023;


// A run path is a folder to search and not a library, but its command keeps the text's offset in
// the same place, so one reading serves all.
bool names_a_library(uint32_t cmd) {
  switch (cmd) {
    case kLoadDylib:
    case kLoadWeakDylib:
    case kRpath:
    case kReexportDylib:
    case kLazyLoadDylib:
    case kLoadUpwardDylib:
      return true;
    default:
      return false;
  }
}

Result<void> read_image(const ReadAt& read, uint64_t offset, std::vector<std::string>& out) {
  std::array<uint8_t, kHeaderSize> header{};
  FL_CHECK(read(offset, header));
  if (load_le32(header.data()) != kMagic64) return fail("not a 64-bit Mach-O image");
  const uint32_t ncmds = load_le32(header.data() + 16);
  const uint32_t sizeofcmds = load_le32(header.data() + 20);
  // Checked before the buffer is allocated, so a false size can't ask for gigabytes.
  if (sizeofcmds > kMaxCommandBytes) return fail("the load commands are too large");
  std::vector<uint8_t> commands(sizeofcmds);
  FL_CHECK(read(offset + kHeaderSize, commands));
  size_t at = 0;
  for (uint32_t i = 0; i < ncmds; ++i) {
    // `at` never passes the end, because each size is held to what is left; the subtraction
    // therefore can't wrap.
    if (commands.size() - at < 8) return fail("a load command runs past the end");
    const uint32_t cmd = load_le32(commands.data() + at);
    const uint32_t size = load_le32(commands.data() + at + 4);
    // Twelve bytes cover the command, its size and the name offset read below. A size of at least
    // 12 also keeps the loop moving forward.
    if (size < 12 || size > commands.size() - at) return fail("a load command has a bad size");
    if (names_a_library(cmd)) {
      const uint32_t name = load_le32(commands.data() + at + 8);
      // With size 32 and name offset 24, the text is at most the last 8 bytes.
      if (name >= size) return fail("a load command's name lies outside it");
      const char* begin = reinterpret_cast<const char*>(commands.data() + at + name);
      const std::string_view text(begin, size - name);
      out.emplace_back(text.substr(0, text.find('\0')));
    }
    at += size;
  }
  return {};
}

}  // namespace

Result<std::vector<std::string>> linked_libraries_from(const ReadAt& read) {
  std::array<uint8_t, 4> magic{};
  FL_CHECK(read(0, magic));
  std::vector<std::string> out;
  if (magic != kFatMagic) {
    FL_CHECK(read_image(read, 0, out));
    return out;
  }
  std::array<uint8_t, 4> count_bytes{};
  FL_CHECK(read(4, count_bytes));
  // A header that claims 40 slices has its first 16 read and the rest passed over.
  const uint32_t slices = std::min(load_be32(count_bytes.data()), kMaxSlices);
  std::vector<uint64_t> offsets;
  for (uint32_t i = 0; i < slices; ++i) {
    std::array<uint8_t, kSliceRecordSize> record{};
    // Records follow the 8-byte header: slice 2's starts at 8 + 2 * 20 = 48, and its image offset
    // is read at 56.
    FL_CHECK(read(8 + uint64_t{i} * kSliceRecordSize, record));
    offsets.push_back(load_be32(record.data() + 8));
  }
  for (uint64_t offset : offsets) FL_CHECK(read_image(read, offset, out));
  return out;
}

Result<std::vector<std::string>> linked_libraries(const std::filesystem::path& file) {
  platform::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return fail_errno("open", file);
  ReadAt read = [&](uint64_t offset, std::span<uint8_t> out) -> Result<void> {
    size_t done = 0;
    while (done < out.size()) {
      // pread may return fewer bytes than asked for, so the loop goes on from `done` until the
      // span is full; the end of the file before that is a failure.
      ssize_t n = ::pread(fd.get(), out.data() + done, out.size() - done,
                          static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail_errno("read", file);
      if (n == 0) return fail("{} ends too soon", file.string());
      done += static_cast<size_t>(n);
    }
    return {};
  };
  return linked_libraries_from(read);
}

}  // namespace ferrolune::macho
