#include "base/utf8.h"

namespace ferrolune::utf8 {
namespace {

const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

bool valid(std::string_view s) {
  const unsigned char* p = bytes_of(s);
  for (size_t i = 0; i < s.size();) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    size_t len = sequence(p + i, s.size() - i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const unsigned char* p = bytes_of(s);
  for (size_t i = 0; i < s.size();) {
    int r = scan(p + i, s.size() - i);
    if (r > 0) {
      out.append(s.substr(i, static_cast<size_t>(r)));
      i += static_cast<size_t>(r);
    } else {
      out.append(kReplacement);
      i += static_cast<size_t>(-r);
    }
  }
  return out;
}

}  // namespace ferrolune::utf8
