#include "core/records/path_text.h"

#include "base/utf8.h"

namespace ferrolune::records {

std::string path_text(const std::filesystem::path& path) { return utf8::lossy(path.native()); }

}  // namespace ferrolune::records
