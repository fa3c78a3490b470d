// The rules' fingerprint: a digest of every built-in table and every choice
// a person made, so that a pass knows when to look at everything again.
#include <fmt/format.h>

#include "base/hex.h"
#include "core/crypto/blake3.h"
#include "core/select/excludes.h"
#include "core/select/home_rules.h"

namespace ferrolune::excludes {

namespace {

// Quotes and backslashes inside are escaped, so that no two different lists
// render alike.
void quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

template <class Items, class Render>
void list(std::string& out, const Items& items, Render render, char open = '[', char close = ']') {
  out.push_back(open);
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    render(out, item);
  }
  out.push_back(close);
}

template <class Items>
void texts(std::string& out, const Items& items, char open = '[', char close = ']') {
  list(out, items, [](std::string& o, std::string_view t) { quoted(o, t); }, open, close);
}

void row(std::string& out, std::initializer_list<std::string_view> fields) {
  texts(out, fields, '(', ')');
}

}  // namespace

std::string render_tables() {
  std::string out = fmt::format("{}", kRulesVersion);
  auto named = [](std::string& o, const NamedReason& r) { row(o, {r.name, r.reason}); };
  list(out, kAlwaysSkipped, named);
  list(out, kAppCaches, named);
  texts(out, kWranglerCaches);
  texts(out, kVenvNames);
  texts(out, kActivationScripts);
  // The last whole second after pyvenv.cfg at which an activation script
  // still counts as the tool's.
  out += fmt::format("{}", kToolWriteSeconds - 1);
  texts(out, kOwnWorkNames);
  texts(out, kHarmlessNames);
  texts(out, kExperimentFolders);
  list(out, kProjectOutputs, [](std::string& o, const ProjectOutput& r) {
    o.push_back('(');
    quoted(o, r.name);
    o += ", ";
    quoted(o, r.project_file);
    o += ", ";
    std::vector<std::string_view> markers;
    for (std::string_view m : r.markers) {
      if (!m.empty()) markers.push_back(m);
    }
    texts(o, markers);
    o += ", ";
    quoted(o, r.description);
    o.push_back(')');
  });
  texts(out, kBuildOutputNames);
  texts(out, kBuildToolProjectFiles);
  list(out, kHomePlaces, [](std::string& o, const PlaceReason& r) { row(o, {r.path, r.reason}); });
  texts(out, kEditorApps);
  texts(out, kEditorCaches);
  texts(out, kEditorHomes);
  texts(out, kSystemFileNames);
  return out;
}

std::string Excludes::fingerprint() const {
  std::string text = render_tables();
  texts(text, excluded_.sorted());
  texts(text, own_.sorted());
  texts(text, included_.sorted());
  texts(text, rules_off_, '{', '}');
  text += fmt::format("{}", size_limit_);
  blake3::Digest digest = blake3::hash(as_bytes(text));
  return hex::encode(digest).substr(0, 32);
}

}  // namespace ferrolune::excludes
