/*
 * Writes whichever record the reply holds with no tag around it; reading therefore tells the type
 * by whether the object has an "error" key.
 */
#include "core/records/restore_requests.h"

#include <type_traits>
#include <utility>

namespace ferrolune::records {
namespace {

template <class R>
bool read_as(json::Input& in, FileRestoreReply& out) {
  return json::DefaultKind<R>::read(in, out.emplace<R>());
}

}  // namespace

void FileRestoreForm::write(json::Writer& w, const FileRestoreReply& reply) const {
  std::visit(
      [&](const auto& held) { json::DefaultKind<std::remove_cvref_t<decltype(held)>>::write(w, held); },
      reply);
}

bool FileRestoreForm::read(json::Input& in, FileRestoreReply& out) const {
  // Read whole first, since the deciding key may stand anywhere in the object.
  json::Value whole;
  if (!in.read_value(whole)) return false;
  const bool stopped = whole.is_object() && whole.contains("error");
  json::ValueInput held(whole);
  const bool read = stopped ? read_as<StoppedReply>(held, out) : read_as<FileRestored>(held, out);
  // The failure is recorded in `held`, so its error is handed on to `in`.
  return read || in.fail(held.error());
}

}  // namespace ferrolune::records
