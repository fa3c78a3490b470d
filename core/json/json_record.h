// Records and enums declared once, and the five JSON forms that follow from
// the declaration.
//
// A record lists its fields in declaration order, each with its key, its
// member, the rule when absent on reading and the rule when written:
//
//   struct Window {
//     uint16_t start = 0;
//     uint16_t end = 0;
//     static constexpr auto json_form() {
//       using namespace json;
//       return record<Window>("Window",
//                  field<TimeOfDay>("start", &Window::start, required),
//                  field<TimeOfDay>("end", &Window::end, required))
//           .checked_by(&Window::check);   // optional own rule after reading
//     }
//   };
//
// Rules when absent on reading (the field table's third column):
//   required     absence fails with "missing field `{}`";
//   defaulted    the member keeps its initializer ("default X" is the member's
//                initializer X; "default none" is `defaulted` on an optional),
//                in the object form and the array form alike;
//   none         optional fields only: absent from an object reads as none,
//                but the array form must still hold an item.
// Rules when written (fourth column): always (the default), omit_empty,
// omit_none, omit_false; a field that may be left out must be `defaulted`.
// The kind comes from the member's type (json_kinds.h) or is named first:
// field<Usize>("threads", ...), field<Optional<Usize>>(...).
//
// Record options: .refuse_unknown() (unknown keys fail instead of being
// skipped), .object_only() (no array form), .keep_unknown(&R::rest) (unknown
// members are kept in a Value object, the last of repeated keys winning, and
// written after the declared fields), .checked_by(f) (f(record) returns an
// error text or none, checked after a successful read).
//
// Enums with fields are std::variant types (or types derived from one) whose
// alternatives are records, declared with a free function found by
// argument-dependent lookup:
//
//   using StoreConfig = std::variant<LocalStore, S3Store, CloudStore>;
//   constexpr auto json_form(json::Tag<StoreConfig>) {
//     return json::internally_tagged<StoreConfig>("StoreConfig", "type",
//         json::variant<LocalStore>("Local", "local"), ...);
//   }
//   json::externally_tagged<Outcome>("Outcome", json::variant<Done>("Done"), ...)
//
// A variant is declared with the name it has in errors ("struct variant
// StoreConfig::Local") and, where it is written differently, the name written
// ("local"); `json::unit<Alt>` declares a variant without fields. A C++ enum
// of names only is declared with json::unit_enum.
//
// The forms (any type with a kind works, lists of records included):
//   serialize_json         compact text; fails only where a field cannot be
//                          written (a path that is not UTF-8), producing nothing
//   serialize_json_pretty  pretty text, same failures
//   serialize_value        a Value (objects in byte order of keys)
//   deserialize_json       from text; errors end with " at line {} column {}"
//   deserialize_value      from a Value, which is used up; errors carry no
//                          position
//   field_index            a record's key to its field number; one past the
//                          last for any other key
// Every failure is a json::JsonError.
//
// Declarations are constexpr constants; every form is thread-safe.
#pragma once

#include <bitset>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/error_kinds.h"
#include "core/json/json_kinds.h"

namespace ferrolune::json {

// ---- Field rules ----

enum class Absent : uint8_t { Required, Default, None };
enum class Written : uint8_t { Always, OmitEmpty, OmitNone, OmitFalse };

template <Absent A>
struct AbsentRule {};
template <Written W>
struct WrittenRule {};

inline constexpr AbsentRule<Absent::Required> required{};
inline constexpr AbsentRule<Absent::Default> defaulted{};
inline constexpr AbsentRule<Absent::None> none{};
inline constexpr WrittenRule<Written::Always> always{};
inline constexpr WrittenRule<Written::OmitEmpty> omit_empty{};
inline constexpr WrittenRule<Written::OmitNone> omit_none{};
inline constexpr WrittenRule<Written::OmitFalse> omit_false{};

// What a reader names in "invalid type" and "invalid length" errors:
// prefix + (owner + "::") + name, as "struct Window" or
// "struct variant StoreConfig::Local".
struct Expect {
  std::string_view prefix;
  std::string_view owner;
  std::string_view name;
  std::string text() const;
  // "... with {n} elements"
  std::string with_elements(size_t n) const;
};

namespace detail {

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

template <class K, class M>
struct PickKind {
  using type = K;
};
template <class M>
struct PickKind<void, M> {
  using type = DefaultKind<M>;
};

// Calls f(std::integral_constant<size_t, i>) for a runtime i < N; false
// when i is out of range.
template <size_t N, class F>
bool with_index(size_t i, F&& f) {
  return [&]<size_t... Is>(std::index_sequence<Is...>) {
    bool ok = false;
    (void)((i == Is && (ok = f(std::integral_constant<size_t, Is>{}), true)) || ...);
    return ok;
  }(std::make_index_sequence<N>{});
}

// The position of `name` in `names`, or names.size() when it is not there.
template <size_t N>
constexpr size_t position_of(const std::array<std::string_view, N>& names, std::string_view name) {
  for (size_t i = 0; i < N; ++i) {
    if (names[i] == name) return i;
  }
  return N;
}

// Externally tagged enums: an object with exactly one member. Reads up to its
// key (fails with "invalid value: map, expected map with a single key"
// otherwise); end_single_key closes it after the member's value.
bool begin_single_key(Input& in, std::string_view& key);
bool end_single_key(Input& in);

}  // namespace detail

template <class R, class K, Absent A, Written W>
struct Field {
  using Record = R;
  using Kind = K;
  using Member = typename K::type;
  static constexpr Absent kAbsent = A;
  static constexpr Written kWritten = W;
  std::string_view name;
  Member R::*member;
};

template <class K = void, class R, class M, Absent A, Written W = Written::Always>
constexpr auto field(std::string_view name, M R::*member, AbsentRule<A>, WrittenRule<W> = {}) {
  using Kind = typename detail::PickKind<K, M>::type;
  static_assert(std::is_same_v<typename Kind::type, M>, "the kind does not hold the member's type");
  static_assert(A != Absent::None || detail::kIsOptional<M>, "`none` is for optional fields");
  static_assert(A != Absent::Required || !detail::kIsOptional<M>,
                "an optional field reads an absent member as none: declare it `none` or `defaulted`");
  static_assert(W != Written::OmitNone || detail::kIsOptional<M>, "omit_none needs an optional");
  static_assert(W != Written::OmitFalse || std::is_same_v<M, bool>, "omit_false needs a bool");
  static_assert(W != Written::OmitEmpty || requires(const M& m) { m.empty(); },
                "omit_empty needs a container or a string");
  static_assert(W == Written::Always || A == Absent::Default,
                "a field left out on writing must be `defaulted` on reading");
  return Field<R, Kind, A, W>{name, member};
}

// ---- Records ----

template <class R, class... Fs>
struct Record {
  static constexpr size_t kCount = sizeof...(Fs);
  using Check = std::optional<std::string> (*)(const R&);

  std::string_view name;
  std::tuple<Fs...> fields;
  std::array<std::string_view, kCount> names;
  bool refuses_unknown = false;
  bool objects_only = false;
  Value R::*others = nullptr;
  Check check = nullptr;

  constexpr Record refuse_unknown() const {
    Record r = *this;
    r.refuses_unknown = true;
    return r;
  }
  constexpr Record object_only() const {
    Record r = *this;
    r.objects_only = true;
    return r;
  }
  constexpr Record keep_unknown(Value R::*member) const {
    Record r = *this;
    r.others = member;
    return r;
  }
  constexpr Record checked_by(Check f) const {
    Record r = *this;
    r.check = f;
    return r;
  }

  // The field number of `key`, or kCount.
  size_t index_of(std::string_view key) const { return detail::position_of(names, key); }

  void write(Writer& w, const R& r) const {
    w.begin_object();
    write_members(w, r);
    w.end_object();
  }

  void write_members(Writer& w, const R& r) const {
    std::apply([&](const auto&... f) { (write_field(w, r, f), ...); }, fields);
    if (others) {
      const Value& extra = r.*others;
      if (extra.is_object()) {
        for (const auto& [k, v] : extra.items()) {
          w.key(k);
          w.value(v);
        }
      }
    }
  }

  bool read(Input& in, R& out) const { return read_as(in, out, Expect{"struct ", {}, name}); }

  bool read_as(Input& in, R& out, const Expect& what) const {
    Type t = in.peek();
    if (t == Type::Object) return read_object(in, out);
    if (t == Type::Array && !objects_only) {
      return in.begin_array({}) && read_items(in, out, what, false);
    }
    return in.invalid_type(what.text());
  }

  // The object form. A member named `tag` (an enum's tag) is passed over.
  bool read_object(Input& in, R& out, std::string_view tag = {}) const {
    if (!in.begin_object({})) return false;
    std::bitset<kCount> seen;
    for (;;) {
      std::string_view key;
      bool more;
      if (!in.next_key(key, more)) return false;
      if (!more) break;
      size_t i = index_of(key);
      if (i < kCount) {
        if (seen[i]) return in.fail(msg::duplicate_field(names[i]));
        seen[i] = true;
        if (!in.member_value() || !read_field_at(i, in, out)) return false;
      } else if (!tag.empty() && key == tag) {
        if (!in.member_value() || !in.skip_value()) return false;
      } else if (refuses_unknown) {
        return in.fail(msg::unknown_field(key, names.data(), kCount));
      } else if (others) {
        std::string k(key);
        Value v;
        if (!in.member_value() || !in.read_value(v)) return false;
        Value& extra = out.*others;
        if (!extra.is_object()) extra = Value::object();
        extra[std::move(k)] = std::move(v);
      } else {
        if (!in.member_value() || !in.skip_value()) return false;
      }
    }
    // Settled after the closing brace, so that a missing field points at it.
    if (!in.end_object()) return false;
    bool settled = [&]<size_t... Is>(std::index_sequence<Is...>) {
      return (settle<Is>(in, out, seen) && ...);
    }(std::index_sequence_for<Fs...>{});
    return settled && run_check(in, out);
  }

  // The array form, after its "[" (and, for an enum variant, its tag). With
  // `count_rest` (a variant of an internally tagged enum) items past the last
  // field fail with "invalid length {}, expected {} elements in sequence";
  // otherwise the input's own end of array applies.
  bool read_items(Input& in, R& out, const Expect& what, bool count_rest) const {
    size_t present = 0;
    bool ended = false;
    bool ok = [&]<size_t... Is>(std::index_sequence<Is...>) {
      return (item<Is>(in, out, what, present, ended) && ...);
    }(std::index_sequence_for<Fs...>{});
    if (!ok) return false;
    if (count_rest && !ended) {
      size_t rest = 0;
      for (;;) {
        bool more;
        if (!in.next_item(more)) return false;
        if (!more) break;
        if (!in.skip_value()) return false;
        ++rest;
      }
      if (rest) {
        return in.fail(msg::invalid_length(present + rest, msg::elements_in_sequence(present)));
      }
    }
    return in.end_array() && run_check(in, out);
  }

 private:
  template <class F>
  static void write_field(Writer& w, const R& r, const F& f) {
    const auto& v = r.*(f.member);
    if constexpr (F::kWritten == Written::OmitNone || F::kWritten == Written::OmitFalse) {
      if (!v) return;
    } else if constexpr (F::kWritten == Written::OmitEmpty) {
      if (v.empty()) return;
    }
    w.key(f.name);
    F::Kind::write(w, v);
  }

  bool read_field_at(size_t i, Input& in, R& out) const {
    return detail::with_index<kCount>(i, [&](auto I) {
      const auto& f = std::get<I>(fields);
      using F = std::remove_cvref_t<decltype(f)>;
      return F::Kind::read(in, out.*(f.member));
    });
  }

  template <size_t I>
  bool settle(Input& in, R& out, const std::bitset<kCount>& seen) const {
    if (seen[I]) return true;
    const auto& f = std::get<I>(fields);
    using F = std::remove_cvref_t<decltype(f)>;
    if constexpr (F::kAbsent == Absent::Required) {
      return in.fail(msg::missing_field(f.name));
    } else if constexpr (F::kAbsent == Absent::None) {
      (out.*(f.member)).reset();
    }
    return true;
  }

  template <size_t I>
  bool item(Input& in, R& out, const Expect& what, size_t& present, bool& ended) const {
    const auto& f = std::get<I>(fields);
    using F = std::remove_cvref_t<decltype(f)>;
    if (!ended) {
      bool more;
      if (!in.next_item(more)) return false;
      ended = !more;
    }
    if (ended) {
      if constexpr (F::kAbsent == Absent::Default) {
        return true;
      } else {
        return in.end_array() && in.fail(msg::invalid_length(present, what.with_elements(kCount)));
      }
    }
    ++present;
    return F::Kind::read(in, out.*(f.member));
  }

  bool run_check(Input& in, const R& out) const {
    if (!check) return true;
    if (std::optional<std::string> problem = check(out)) return in.fail(*problem);
    return true;
  }
};

template <class R, class... Fs>
constexpr Record<R, Fs...> record(std::string_view name, Fs... fs) {
  static_assert((std::is_same_v<typename Fs::Record, R> && ...),
                "every field must be a member of the record");
  return Record<R, Fs...>{name, std::tuple<Fs...>(fs...), {fs.name...}};
}

// ---- Enums with fields ----

template <class Alt, bool Unit>
struct VariantDecl {
  using type = Alt;
  static constexpr bool kUnit = Unit;
  std::string_view name;     // as in errors: "struct variant Enum::Name"
  std::string_view written;  // the tag value or key written and read
};

// A variant whose fields are the record Alt's.
template <class Alt>
constexpr VariantDecl<Alt, false> variant(std::string_view name, std::string_view written = {}) {
  return {name, written.empty() ? name : written};
}
// A variant without fields (Alt is an empty struct).
template <class Alt>
constexpr VariantDecl<Alt, true> unit(std::string_view name, std::string_view written = {}) {
  return {name, written.empty() ? name : written};
}

namespace detail {
template <class VD>
constexpr auto variant_form() {
  if constexpr (VD::kUnit) {
    return record<typename VD::type>("");
  } else {
    return kForm<typename VD::type>;
  }
}
template <class VD>
inline constexpr auto kVariantForm = variant_form<VD>();
}  // namespace detail

// Internally tagged: one object whose first member is the tag key holding the
// variant's written name, then the variant's fields. Read from an object (the
// tag anywhere, members unknown to the variant skipped) or an array (the tag
// value first, then the fields by position).
template <class E, class... Vs>
struct TaggedEnum {
  using Variant = std::variant<typename Vs::type...>;
  static constexpr size_t kCount = sizeof...(Vs);
  static_assert(std::is_base_of_v<Variant, E>, "the enum must be the std::variant of its variants");

  std::string_view name;
  std::string_view tag;
  std::tuple<Vs...> variants;
  std::array<std::string_view, kCount> written;

  size_t index_of(std::string_view w) const { return detail::position_of(written, w); }

  void write(Writer& w, const E& e) const {
    const Variant& v = e;
    detail::with_index<kCount>(v.index(), [&](auto I) {
      using VD = std::tuple_element_t<I, std::tuple<Vs...>>;
      w.begin_object();
      w.key(tag);
      w.string(std::get<I>(variants).written);
      detail::kVariantForm<VD>.write_members(w, std::get<I>(v));
      w.end_object();
      return true;
    });
  }

  bool read(Input& in, E& out) const {
    Type t = in.peek();
    if (t == Type::Object) {
      // Look through the object for the tag, then read it from its start.
      in.save();
      if (!in.begin_object({})) return false;
      size_t found = kCount;
      bool have = false;
      for (;;) {
        std::string_view key;
        bool more;
        if (!in.next_key(key, more)) return false;
        if (!more) break;
        if (key != tag) {
          if (!in.member_value() || !in.skip_value()) return false;
          continue;
        }
        if (have) return in.fail(msg::duplicate_field(tag));
        have = true;
        if (!in.member_value() || !read_tag(in, found)) return false;
      }
      if (!have) return in.end_object() && in.fail(msg::missing_field(tag));
      in.restore();
      return read_variant(in, out, found, false);
    }
    if (t == Type::Array) {
      size_t found;
      bool more;
      if (!in.begin_array({}) || !in.next_item(more)) return false;
      if (!more) return in.end_array() && in.fail(msg::missing_field(tag));
      return read_tag(in, found) && read_variant(in, out, found, true);
    }
    return in.invalid_type(fmt::format("internally tagged enum {}", name));
  }

 private:
  bool read_tag(Input& in, size_t& found) const {
    std::string value;
    if (!in.read_string(value, "variant identifier")) return false;
    found = index_of(value);
    if (found == kCount) return in.fail(msg::unknown_variant(value, written.data(), kCount));
    return true;
  }

  bool read_variant(Input& in, E& out, size_t i, bool array) const {
    return detail::with_index<kCount>(i, [&](auto I) {
      using VD = std::tuple_element_t<I, std::tuple<Vs...>>;
      typename VD::type alt{};
      Expect what{"struct variant ", name, std::get<I>(variants).name};
      const auto& form = detail::kVariantForm<VD>;
      bool ok = array ? form.read_items(in, alt, what, true) : form.read_object(in, alt, tag);
      if (ok) static_cast<Variant&>(out).template emplace<I>(std::move(alt));
      return ok;
    });
  }
};

template <class E, class... Vs>
constexpr TaggedEnum<E, Vs...> internally_tagged(std::string_view name, std::string_view tag,
                                                 Vs... vs) {
  return TaggedEnum<E, Vs...>{name, tag, std::tuple<Vs...>(vs...), {vs.written...}};
}

// Externally tagged: a variant without fields is the bare string of its
// name; one with fields an object with the single member {name: fields}.
template <class E, class... Vs>
struct ExternalEnum {
  using Variant = std::variant<typename Vs::type...>;
  static constexpr size_t kCount = sizeof...(Vs);
  static_assert(std::is_base_of_v<Variant, E>, "the enum must be the std::variant of its variants");

  std::string_view name;
  std::tuple<Vs...> variants;
  std::array<std::string_view, kCount> written;

  size_t index_of(std::string_view w) const { return detail::position_of(written, w); }

  void write(Writer& w, const E& e) const {
    const Variant& v = e;
    detail::with_index<kCount>(v.index(), [&](auto I) {
      using VD = std::tuple_element_t<I, std::tuple<Vs...>>;
      if constexpr (VD::kUnit) {
        w.string(std::get<I>(variants).written);
      } else {
        w.begin_object();
        w.key(std::get<I>(variants).written);
        kForm<typename VD::type>.write(w, std::get<I>(v));
        w.end_object();
      }
      return true;
    });
  }

  bool read(Input& in, E& out) const {
    Type t = in.peek();
    if (t == Type::String) {
      std::string s;
      if (!in.read_string(s, "string or map")) return false;
      size_t i = index_of(s);
      if (i == kCount) return in.fail(msg::unknown_variant(s, written.data(), kCount));
      return detail::with_index<kCount>(i, [&](auto I) {
        using VD = std::tuple_element_t<I, std::tuple<Vs...>>;
        if constexpr (VD::kUnit) {
          static_cast<Variant&>(out).template emplace<I>();
          return true;
        } else {
          return in.fail(msg::invalid_type("unit variant", "struct variant"));
        }
      });
    }
    if (t == Type::Object) {
      std::string_view key;
      if (!detail::begin_single_key(in, key)) return false;
      size_t i = index_of(key);
      if (i == kCount) return in.fail(msg::unknown_variant(key, written.data(), kCount));
      if (!in.member_value()) return false;
      bool ok = detail::with_index<kCount>(i, [&](auto I) {
        using VD = std::tuple_element_t<I, std::tuple<Vs...>>;
        typename VD::type alt{};
        if constexpr (VD::kUnit) {
          if (!in.read_null()) return false;
        } else {
          if (in.peek() != Type::Object) return in.invalid_type("struct variant");
          if (!kForm<typename VD::type>.read_object(in, alt)) return false;
        }
        static_cast<Variant&>(out).template emplace<I>(std::move(alt));
        return true;
      });
      return ok && detail::end_single_key(in);
    }
    return in.invalid_type("string or map");
  }
};

template <class E, class... Vs>
constexpr ExternalEnum<E, Vs...> externally_tagged(std::string_view name, Vs... vs) {
  return ExternalEnum<E, Vs...>{name, std::tuple<Vs...>(vs...), {vs.written...}};
}

// ---- Enums of names only ----

template <class E>
struct Named {
  std::string_view name;
  E value;
};

// A C++ enum written as the bare string of its name (read also from
// {"Name": null}).
template <class E, size_t N>
struct UnitEnum {
  std::string_view name;
  std::array<std::string_view, N> names;
  std::array<E, N> values;

  size_t index_of(std::string_view w) const { return detail::position_of(names, w); }

  void write(Writer& w, E v) const {
    for (size_t i = 0; i < N; ++i) {
      if (values[i] == v) return w.string(names[i]);
    }
    w.fail(fmt::format("{} has no variant numbered {}", name,
                       static_cast<long long>(static_cast<std::underlying_type_t<E>>(v))));
    w.null();
  }

  bool read(Input& in, E& out) const {
    Type t = in.peek();
    std::string s;
    std::string_view key;
    if (t == Type::String) {
      if (!in.read_string(s, "variant identifier")) return false;
      key = s;
    } else if (t == Type::Object) {
      if (!detail::begin_single_key(in, key)) return false;
    } else {
      return in.invalid_type("string or map");
    }
    size_t i = index_of(key);
    if (i == N) return in.fail(msg::unknown_variant(key, names.data(), N));
    out = values[i];
    if (t == Type::Object) {
      return in.member_value() && in.read_null() && detail::end_single_key(in);
    }
    return true;
  }
};

template <class E, size_t N>
constexpr UnitEnum<E, N> unit_enum(std::string_view name, const Named<E> (&items)[N]) {
  UnitEnum<E, N> e{name, {}, {}};
  for (size_t i = 0; i < N; ++i) {
    e.names[i] = items[i].name;
    e.values[i] = items[i].value;
  }
  return e;
}

// ---- The five forms ----

template <class T>
Result<std::string> serialize_json(const T& v) {
  TextWriter w(Layout::Compact);
  DefaultKind<T>::write(w, v);
  return std::move(w).finish();
}

template <class T>
Result<std::string> serialize_json_pretty(const T& v) {
  TextWriter w(Layout::Pretty);
  DefaultKind<T>::write(w, v);
  return std::move(w).finish();
}

template <class T>
Result<Value> serialize_value(const T& v) {
  ValueWriter w;
  DefaultKind<T>::write(w, v);
  return std::move(w).finish();
}

template <class T>
Result<T> deserialize_json(std::string_view text) {
  TextInput in(text);
  T out{};
  if (!DefaultKind<T>::read(in, out) || !in.finish()) return fail(JsonError{in.error()});
  return out;
}

template <class T>
Result<T> deserialize_value(Value v) {
  ValueInput in(v);
  T out{};
  if (!DefaultKind<T>::read(in, out)) return fail(JsonError{in.error()});
  return out;
}

template <class R>
size_t field_index(std::string_view key) {
  return kForm<R>.index_of(key);
}

}  // namespace ferrolune::json
