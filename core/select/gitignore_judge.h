// The verdict of .gitignore lines on one folder, the files read from the
// repository's top down to the folder's parent so that deeper lines decide
// later.
//
// Positive lines are taken at their word only where this reading agrees
// with git's: a line with a bracket, a backslash, or a `**` that git reads
// as a plain `*` is passed over, as are lines made only of `*` and `?`.
// Negations are read generously instead (blind to case and composition; a
// bracket, backslash or NUL, or a pattern that can reach below the folder,
// re-includes it), since an undue re-include only keeps a folder.
// `X/*` counts as ignoring X (its contents flag set); a later negation
// without a slash, or a negation in X's own .gitignore, then keeps X.
//
// Work is counted as (relative path length + 1) × (line length + 1) for each
// pattern line; past kIgnoreWorkLimit the judge gives up and the answer is
// false. One judge serves one question on one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ferrolune::excludes {

// The name key (gitindex::same_name) and the composed form of each
// '/'-separated component of a path: a component that is not valid UTF-8
// stays as it is without keeping the others from being normalised.
std::string path_key(std::string_view path);
std::string path_composed(std::string_view path);

class IgnoreJudge {
 public:
  // The folder's path relative to the .gitignore's folder ('/'-separated
  // bytes), its composed form and its name key.
  struct Rel {
    std::string_view raw;
    std::string_view nfc;
    std::string_view key;
  };

  // Applies every line of one .gitignore; false once the work count passes
  // its limit, after which the answer must be false.
  bool read(std::string_view content, const Rel& rel);

  // Whether the lines read so far ignore the folder (before its own
  // .gitignore is looked at).
  bool leans_ignored() const { return verdict_ == Verdict::kIgnored; }

  // The answer, given whether the folder's own .gitignore has a negation.
  bool ignored(bool own_negation) const { return leans_ignored() && !(contents_ && own_negation); }

  // Whether some pattern line of `content` is a negation.
  static bool has_negation(std::string_view content);

 private:
  enum class Verdict { kUndecided, kIgnored, kReincluded };
  struct Shape;
  static Shape shape_of(std::string_view line);
  void positive(const Shape& s, const Rel& rel);
  void negation(const Shape& s, const Rel& rel);

  Verdict verdict_ = Verdict::kUndecided;
  bool contents_ = false;
  uint64_t work_ = 0;
};

}  // namespace ferrolune::excludes
