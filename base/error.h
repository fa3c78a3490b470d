// Failures as values.
//
// `Result<T>` is a `[[nodiscard]]` `std::expected<T, Error>`. An `Error` is
// a chain of links, outermost first: the context texts callers wrapped around
// the failure (newest first), then the root failure, then the causes the root
// reports. Each link holds a value of some kind type `K`; a kind is any
// copyable type with `std::string text() const` and `std::string debug()
// const`.
//
// Two lookups exist and callers never match texts:
//   is<K>()   the root beneath the contexts is a K (causes not looked at);
//   has<K>()  some link of the chain, causes included, is a K.
// Retry and stop policies look with has<>: a Stopped or an Unwell still
// decides what happens when it arrives as the cause of another failure.
//
// Errors are immutable once built apart from adding contexts and causes; the
// links are shared, so copying an error is cheap and moving one between
// threads is safe.
#pragma once

#include <cerrno>
#include <concepts>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace ferrolune {

namespace detail {

struct LinkValue {
  virtual ~LinkValue() = default;
  virtual std::string text() const = 0;
  virtual std::string debug() const = 0;
};

template <class K>
struct LinkOf final : LinkValue {
  explicit LinkOf(K v) : value(std::move(v)) {}
  std::string text() const override { return value.text(); }
  std::string debug() const override { return value.debug(); }
  K value;
};

}  // namespace detail

// A context text wrapped around a failure by a caller. Never counts as a kind.
struct Context {
  std::string message;
  std::string text() const { return message; }
  std::string debug() const { return message; }
};

// A plain text failure: the common case, which no caller reacts to by kind.
struct Message {
  std::string message;
  std::string text() const { return message; }
  std::string debug() const { return message; }
};

// A failed system call; keeps its errno so callers can tell ENOENT from EIO,
// and the path it acted on, so that a person can tell which file or volume
// failed ("open /backup/packs/x.tmp: No space left on device (os error 28)").
struct OsError {
  int code = 0;
  std::string call;  // the failing call
  std::string path;  // the file or folder it acted on; empty when none
  std::string text() const;
  std::string debug() const;
};

class Error {
 public:
  // The root failure of a new error.
  template <class K>
  static Error of(K kind) {
    Error e;
    e.links_.push_back(std::make_shared<const detail::LinkOf<K>>(std::move(kind)));
    e.root_ = 0;
    return e;
  }
  static Error text(std::string message) { return of(Message{std::move(message)}); }
  template <class... Args>
  static Error format(fmt::format_string<Args...> f, Args&&... args) {
    return text(fmt::format(f, std::forward<Args>(args)...));
  }
  // An OS failure from `code` (an errno value) and the failing call's name;
  // calls that act on a path name it, so the failure says which file.
  static Error os(int code, std::string_view call);
  static Error os(int code, std::string_view call, const std::filesystem::path& path);

  // Wraps a context text around the error; it becomes the outermost link.
  Error& context(std::string message) &;
  Error&& context(std::string message) && { return std::move(context(std::move(message))); }

  // Appends `cause`'s whole chain as causes of the root, after any causes
  // already there.
  Error& caused_by(const Error& cause) &;
  Error&& caused_by(const Error& cause) && { return std::move(caused_by(cause)); }

  // The root beneath the contexts is a K.
  template <class K>
  bool is() const {
    return root_as<K>() != nullptr;
  }
  template <class K>
  const K* root_as() const {
    return value_at<K>(root_);
  }
  // Some link, causes included, is a K: the first one, outermost first.
  // Retry and stop policies ask this, never is<>.
  template <class K>
  bool has() const {
    return find<K>() != nullptr;
  }
  template <class K>
  const K* find() const {
    for (size_t i = 0; i < links_.size(); ++i) {
      if (const K* k = value_at<K>(i)) return k;
    }
    return nullptr;
  }

  // The contexts and the root, without the causes the root reports.
  Error through_root() const;

  // The outermost text (the plain display form).
  std::string message() const;
  // The texts of every link below the outermost, in order.
  std::vector<std::string> causes() const;
  // All texts joined by ": " (the alternate, one-line display form).
  std::string full() const;
  // Diagnostic dump: every link's diagnostic form, joined by ": ".
  std::string debug() const;
  // How many links the chain has (contexts, root, causes).
  size_t size() const { return links_.size(); }

 private:
  Error() = default;
  template <class K>
  const K* value_at(size_t i) const {
    if (i >= links_.size()) return nullptr;
    auto* link = dynamic_cast<const detail::LinkOf<K>*>(links_[i].get());
    return link ? &link->value : nullptr;
  }

  // Outermost first; contexts are inserted at the front.
  std::vector<std::shared_ptr<const detail::LinkValue>> links_;
  size_t root_ = 0;
};

// The errno of the first OS failure in `e`'s chain; none when the chain holds
// no OS failure, so that `os_code(e) == ENOENT` is safe on any error.
inline std::optional<int> os_code(const Error& e) {
  const OsError* os = e.find<OsError>();
  return os ? std::optional<int>(os->code) : std::nullopt;
}

// A value or the failure that took its place. `[[nodiscard]]` because a
// dropped result is a dropped failure: the caller either handles it, passes it
// up with FL_TRY/FL_CHECK, or says with `(void)` and a comment why ignoring it
// is right. Everything of `std::expected` is kept; the class only adds the
// attribute and takes any `std::expected<T, Error>` (what the monadic
// operations return) back.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using Base = std::expected<T, Error>;
  using Base::Base;
  Result() = default;
  Result(Base b) : Base(std::move(b)) {}  // NOLINT: implicit on purpose
};

// `return fail(...)` from a function returning Result<T>.
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
// Any value that can be a link of an error chain.
template <class K>
concept ErrorKind = std::copy_constructible<K> && requires(const K& k) {
  { k.text() } -> std::convertible_to<std::string>;
  { k.debug() } -> std::convertible_to<std::string>;
};

template <ErrorKind K>
std::unexpected<Error> fail(K kind) {
  return std::unexpected<Error>(Error::of(std::move(kind)));
}
template <class... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected<Error>(Error::format(f, std::forward<Args>(args)...));
}
// The current errno as an OS failure of `call` (on `path`).
inline std::unexpected<Error> fail_errno(std::string_view call) {
  return std::unexpected<Error>(Error::os(errno, call));
}
inline std::unexpected<Error> fail_errno(std::string_view call, const std::filesystem::path& path) {
  return std::unexpected<Error>(Error::os(errno, call, path));
}

// Adds a context text to a failed result, leaving success untouched.
template <class T>
Result<T> context(Result<T> r, std::string_view message) {
  if (!r) r.error().context(std::string(message));
  return r;
}

}  // namespace ferrolune

// Early return on failure. FL_TRY yields the value of a non-void result;
// FL_CHECK is for results whose value is not needed (void included).
#define FL_TRY(...)                                                     \
  ({                                                                    \
    auto&& fl_try_result_ = (__VA_ARGS__);                              \
    if (!fl_try_result_)                                                \
      return ::std::unexpected<::ferrolune::Error>(                     \
          ::std::move(fl_try_result_).error());                         \
    ::std::move(fl_try_result_).value();                                \
  })

#define FL_CHECK(...)                                                   \
  do {                                                                  \
    auto&& fl_check_result_ = (__VA_ARGS__);                            \
    if (!fl_check_result_)                                              \
      return ::std::unexpected<::ferrolune::Error>(                     \
          ::std::move(fl_check_result_).error());                       \
  } while (0)

// The same with a context text added on failure.
#define FL_TRY_CTX(ctx, ...)                                            \
  ({                                                                    \
    auto&& fl_try_result_ = (__VA_ARGS__);                              \
    if (!fl_try_result_)                                                \
      return ::std::unexpected<::ferrolune::Error>(                     \
          ::std::move(fl_try_result_).error().context(ctx));            \
    ::std::move(fl_try_result_).value();                                \
  })

#define FL_CHECK_CTX(ctx, ...)                                          \
  do {                                                                  \
    auto&& fl_check_result_ = (__VA_ARGS__);                            \
    if (!fl_check_result_)                                              \
      return ::std::unexpected<::ferrolune::Error>(                     \
          ::std::move(fl_check_result_).error().context(ctx));          \
  } while (0)
