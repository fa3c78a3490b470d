// Field kinds: how one C++ type is written as JSON and read back.
//
// A kind is a type with
//   using type = T;                                  // the C++ type it holds
//   static void write(Writer& w, const T& v);        // all three writers
//   static bool read(Input& in, T& out);             // both readers
// `read` fails through the Input (its message becomes the record's error).
// Each built-in kind below names itself in errors by the text in its comment
// ("expected {}").
//
// `DefaultKind<T>` picks the kind for a member type: std::string -> Text,
// std::filesystem::path -> Path, bool -> Bool, uint8_t/uint16_t/uint32_t/
// uint64_t -> U8/U16/U32/U64, int32_t/int64_t -> I32/I64, double -> F64,
// std::optional -> Optional, std::vector -> List, std::pair -> Pair,
// std::array -> Array (Id16: "an array of length 16"), std::map with string
// keys -> Map, Value -> Any, and any type with a declared form (a record,
// json_record.h, or an enum, json_enums.h) -> FormKind. `Lenient<K>` is
// never picked by default: a field names it where a mistyped value should
// read as absent. size_t and uint64_t
// are the same type here, so a count ("usize") names its kind explicitly:
// json::Usize.
//
// A record-specific kind (a time of day held as minutes, say) is written the
// same way and named in the field declaration:
//   struct TimeOfDay {
//     using type = uint16_t;
//     static void write(json::Writer& w, uint16_t v) { w.string(...); }
//     static bool read(json::Input& in, uint16_t& out) {
//       std::string s;
//       if (!in.read_string(s, "a string")) return false;
//       ... return in.fail(fmt::format("{} isn't a time of day. ...", s));
//     }
//   };
//
// All functions are stateless; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json_reader.h"
#include "core/json/json_writer.h"

namespace ferrolune::json {

namespace detail {
// Range checks shared by the integer kinds: "invalid value: integer `{}`,
// expected {}" out of range, "invalid type: floating point `{}`, expected {}"
// for a fraction.
bool to_unsigned(Input& in, const Number& n, uint64_t max, std::string_view expected,
                 uint64_t& out);
bool to_signed(Input& in, const Number& n, int64_t min, int64_t max, std::string_view expected,
               int64_t& out);
}  // namespace detail

// "a string"
struct Text {
  using type = std::string;
  static void write(Writer& w, const std::string& v) { w.string(v); }
  static bool read(Input& in, std::string& out) { return in.read_string(out, "a string"); }
};

// "path string". A path that is not valid UTF-8 cannot be written: the whole
// write fails with "path contains invalid UTF-8 characters".
struct Path {
  using type = std::filesystem::path;
  static void write(Writer& w, const std::filesystem::path& v);
  static bool read(Input& in, std::filesystem::path& out);
};

// "a boolean"; true or false only.
struct Bool {
  using type = bool;
  static void write(Writer& w, bool v) { w.boolean(v); }
  static bool read(Input& in, bool& out) { return in.read_bool(out, "a boolean"); }
};

template <class T, class Self>
struct UnsignedKind {
  using type = T;
  static void write(Writer& w, T v) { w.u64(v); }
  static bool read(Input& in, T& out) {
    Number n;
    uint64_t v;
    if (!in.read_number(n, Self::kExpected)) return false;
    if (!detail::to_unsigned(in, n, std::numeric_limits<T>::max(), Self::kExpected, v)) {
      return false;
    }
    out = static_cast<T>(v);
    return true;
  }
};

template <class T, class Self>
struct SignedKind {
  using type = T;
  static void write(Writer& w, T v) { w.i64(v); }
  static bool read(Input& in, T& out) {
    Number n;
    int64_t v;
    if (!in.read_number(n, Self::kExpected)) return false;
    if (!detail::to_signed(in, n, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                           Self::kExpected, v)) {
      return false;
    }
    out = static_cast<T>(v);
    return true;
  }
};

struct U8 : UnsignedKind<uint8_t, U8> {
  static constexpr std::string_view kExpected = "u8";
};
struct U16 : UnsignedKind<uint16_t, U16> {
  static constexpr std::string_view kExpected = "u16";
};
struct U32 : UnsignedKind<uint32_t, U32> {
  static constexpr std::string_view kExpected = "u32";
};
struct U64 : UnsignedKind<uint64_t, U64> {
  static constexpr std::string_view kExpected = "u64";
};
// A count: an unsigned machine word, 64 bits wide.
struct Usize : UnsignedKind<size_t, Usize> {
  static constexpr std::string_view kExpected = "usize";
};
struct I32 : SignedKind<int32_t, I32> {
  static constexpr std::string_view kExpected = "i32";
};
struct I64 : SignedKind<int64_t, I64> {
  static constexpr std::string_view kExpected = "i64";
};

// "f64": any number; integers are converted. Not finite: written as null.
struct F64 {
  using type = double;
  static void write(Writer& w, double v) { w.f64(v); }
  static bool read(Input& in, double& out) {
    Number n;
    if (!in.read_number(n, "f64")) return false;
    out = n.as_double();
    return true;
  }
};

// Null or absent reads as none; otherwise as K. Written as null when none
// (a field rule may leave it out instead).
template <class K>
struct Optional {
  using type = std::optional<typename K::type>;
  static void write(Writer& w, const type& v) {
    if (v) {
      K::write(w, *v);
    } else {
      w.null();
    }
  }
  static bool read(Input& in, type& out) {
    if (in.peek() == Type::Null) {
      out.reset();
      return in.read_null();
    }
    return K::read(in, out.emplace());
  }
};

// "a sequence": an array only.
template <class K>
struct List {
  using type = std::vector<typename K::type>;
  static void write(Writer& w, const type& v) {
    w.begin_array();
    for (const auto& item : v) K::write(w, item);
    w.end_array();
  }
  static bool read(Input& in, type& out) {
    if (!in.begin_array("a sequence")) return false;
    out.clear();
    for (;;) {
      bool more;
      if (!in.next_item(more)) return false;
      if (!more) break;
      if (!K::read(in, out.emplace_back())) return false;
    }
    return in.end_array();
  }
};

// "a tuple of size 2": an array of exactly two items.
template <class K1, class K2>
struct Pair {
  using type = std::pair<typename K1::type, typename K2::type>;
  static constexpr std::string_view kExpected = "a tuple of size 2";
  static void write(Writer& w, const type& v) {
    w.begin_array();
    K1::write(w, v.first);
    K2::write(w, v.second);
    w.end_array();
  }
  static bool read(Input& in, type& out) {
    bool more;
    if (!in.begin_array(kExpected)) return false;
    if (!in.next_item(more)) return false;
    if (!more) return in.end_array() && in.fail(msg::invalid_length(0, kExpected));
    if (!K1::read(in, out.first)) return false;
    if (!in.next_item(more)) return false;
    if (!more) return in.end_array() && in.fail(msg::invalid_length(1, kExpected));
    if (!K2::read(in, out.second)) return false;
    return in.end_array();
  }
};

// "an array of length N": exactly N items (a 16-byte id: 16 integers 0-255).
template <class K, size_t N>
struct Array {
  using type = std::array<typename K::type, N>;
  static std::string expected() { return fmt::format("an array of length {}", N); }
  static void write(Writer& w, const type& v) {
    w.begin_array();
    for (const auto& item : v) K::write(w, item);
    w.end_array();
  }
  static bool read(Input& in, type& out) {
    if (in.peek() != Type::Array) return in.invalid_type(expected());
    if (!in.begin_array({})) return false;
    for (size_t i = 0; i < N; ++i) {
      bool more;
      if (!in.next_item(more)) return false;
      if (!more) return in.end_array() && in.fail(msg::invalid_length(i, expected()));
      if (!K::read(in, out[i])) return false;
    }
    return in.end_array();
  }
};

// "a map": an object; a repeated key keeps its last value.
template <class K>
struct Map {
  using type = std::map<std::string, typename K::type>;
  static void write(Writer& w, const type& v) {
    w.begin_object();
    for (const auto& [key, item] : v) {
      w.key(key);
      K::write(w, item);
    }
    w.end_object();
  }
  static bool read(Input& in, type& out) {
    if (!in.begin_object("a map")) return false;
    out.clear();
    for (;;) {
      std::string_view k;
      bool more;
      if (!in.next_key(k, more)) return false;
      if (!more) break;
      typename K::type& item = out[std::string(k)];
      item = typename K::type{};
      if (!in.member_value() || !K::read(in, item)) return false;
    }
    return in.end_object();
  }
};

// Any JSON value, kept whole.
struct Any {
  using type = Value;
  static void write(Writer& w, const Value& v) { w.value(v); }
  static bool read(Input& in, Value& out) { return in.read_value(out); }
};

// K where the value has K's type; a value of any other type reads as the
// member's empty value (none, false, 0) instead of failing. For keys that a
// peer may or may not send in the type asked for, where a mistyped one
// means "not given" rather than "refuse the whole message". A repeated key
// keeps its last value, read the same way. Written as K.
template <class K>
struct Lenient {
  using type = typename K::type;
  static constexpr bool kRepeatable = true;
  static void write(Writer& w, const type& v) { K::write(w, v); }
  static bool read(Input& in, type& out) {
    Value v;
    if (!in.read_value(v)) return false;
    ValueInput taken(v);
    type read{};
    out = K::read(taken, read) ? std::move(read) : type{};
    return true;
  }
};

// ---- Declared forms (records and enums, json_record.h and json_enums.h) ----

template <class T>
struct Tag {};

// A type declares its form with a static member function `json_form()`, or,
// where it cannot have members (an enum, a std::variant), with a function
// `json_form(json::Tag<T>)` found by argument-dependent lookup.
template <class T>
concept HasMemberForm = requires { T::json_form(); };
template <class T>
concept HasFreeForm = requires { json_form(Tag<T>{}); };
template <class T>
concept HasForm = HasMemberForm<T> || HasFreeForm<T>;

template <class T>
constexpr auto form_of() {
  if constexpr (HasMemberForm<T>) {
    return T::json_form();
  } else {
    return json_form(Tag<T>{});
  }
}

template <class T>
inline constexpr auto kForm = form_of<T>();

// The kind of a type with a declared form.
template <class T>
struct FormKind {
  using type = T;
  static void write(Writer& w, const T& v) { kForm<T>.write(w, v); }
  static bool read(Input& in, T& out) { return kForm<T>.read(in, out); }
};

// ---- The kind of a member type ----

template <class T>
struct DefaultKindOf {
  static_assert(HasForm<T>, "no JSON kind for this type: declare its form or name a kind");
  using type = FormKind<T>;
};

template <class T>
using DefaultKind = typename DefaultKindOf<T>::type;

// clang-format off
template <> struct DefaultKindOf<std::string> { using type = Text; };
template <> struct DefaultKindOf<std::filesystem::path> { using type = Path; };
template <> struct DefaultKindOf<bool> { using type = Bool; };
template <> struct DefaultKindOf<uint8_t> { using type = U8; };
template <> struct DefaultKindOf<uint16_t> { using type = U16; };
template <> struct DefaultKindOf<uint32_t> { using type = U32; };
template <> struct DefaultKindOf<uint64_t> { using type = U64; };
template <> struct DefaultKindOf<int32_t> { using type = I32; };
template <> struct DefaultKindOf<int64_t> { using type = I64; };
template <> struct DefaultKindOf<double> { using type = F64; };
template <> struct DefaultKindOf<Value> { using type = Any; };
template <class T> struct DefaultKindOf<std::optional<T>> { using type = Optional<DefaultKind<T>>; };
template <class T> struct DefaultKindOf<std::vector<T>> { using type = List<DefaultKind<T>>; };
template <class A, class B> struct DefaultKindOf<std::pair<A, B>> { using type = Pair<DefaultKind<A>, DefaultKind<B>>; };
template <class T, size_t N> struct DefaultKindOf<std::array<T, N>> { using type = Array<DefaultKind<T>, N>; };
template <class T> struct DefaultKindOf<std::map<std::string, T>> { using type = Map<DefaultKind<T>>; };
// clang-format on

}  // namespace ferrolune::json
