// Records declared once, and the five JSON forms that follow from a
// declaration (of a record, or of an enum: json_enums.h).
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
// Rules when absent on reading (a field's third argument):
//   required     absence fails with "missing field `{}`";
//   defaulted    the member keeps its initializer ("default X" is the member's
//                initializer X; "default none" is `defaulted` on an optional),
//                in the object form and the array form alike;
//   none         optional fields only: absent from an object reads as none,
//                but the array form must still hold an item.
// Rules when written (its fourth argument): always (the default), omit_empty,
// omit_none, omit_false, omit_short (left out of the record's short form,
// below), omit_none_when_short (left out of the short form while none),
// omit_empty_when_short (left out of the short form while empty); a
// field that may be left out must be `defaulted`.
// The kind comes from the member's type (json_kinds.h) or is named first:
// field<Usize>("threads", ...), field<Optional<Usize>>(...). `lenient(key,
// member)` declares a defaulted field whose mistyped value reads as absent
// and whose repeated key keeps its last value (json::Lenient);
// `lenient_items(key, member)` the same for a list whose items read so too.
//
// Record options: .refuse_unknown() (unknown keys fail instead of being
// skipped), .object_only() (no array form), .keep_unknown(&R::rest) (unknown
// members are kept in a Value object, the last of repeated keys winning, and
// written after the declared fields), .checked_by(f) (f(record) returns an
// error text or none, checked after a successful read), .short_when(f) (a
// record for which f(record) holds is written in its short form, without its
// omit_short fields: a writer that knows less writes fewer keys, and what it
// wrote reads back to a record that writes the same again).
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
#include <type_traits>
#include <utility>

#include "base/error_kinds.h"
#include "core/json/json_kinds.h"

namespace ferrolune::json {

// ---- Field rules ----

enum class Absent : uint8_t { Required, Default, None };
enum class Written : uint8_t {
  Always,
  OmitEmpty,
  OmitNone,
  OmitFalse,
  OmitShort,
  OmitShortNone,
  OmitShortEmpty
};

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
inline constexpr WrittenRule<Written::OmitShort> omit_short{};
inline constexpr WrittenRule<Written::OmitShortNone> omit_none_when_short{};
inline constexpr WrittenRule<Written::OmitShortEmpty> omit_empty_when_short{};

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

// A record's fields, each in a base of its own. A std::tuple of fifty
// fields made every translation unit that reads the status reply spend
// seconds checking the tuple's constructors; one flat set of bases costs
// next to nothing, and slot<I> finds field I by overload resolution.
template <size_t I, class F>
struct Slot {
  F field;
};

template <class Seq, class... Fs>
struct Slots;

template <size_t... Is, class... Fs>
struct Slots<std::index_sequence<Is...>, Fs...> : Slot<Is, Fs>... {
  constexpr explicit Slots(Fs... fs) : Slot<Is, Fs>{fs}... {}
};

template <size_t I, class F>
constexpr const F& slot(const Slot<I, F>& s) {
  return s.field;
}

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
  static_assert(W != Written::OmitShortNone || detail::kIsOptional<M>,
                "omit_none_when_short needs an optional");
  static_assert(W != Written::OmitFalse || std::is_same_v<M, bool>, "omit_false needs a bool");
  static_assert(W != Written::OmitEmpty || requires(const M& m) { m.empty(); },
                "omit_empty needs a container or a string");
  static_assert(W != Written::OmitShortEmpty || requires(const M& m) { m.empty(); },
                "omit_empty_when_short needs a container or a string");
  static_assert(W == Written::Always || A == Absent::Default,
                "a field left out on writing must be `defaulted` on reading");
  return Field<R, Kind, A, W>{name, member};
}

// A field read with Lenient (json_kinds.h) and defaulted: a key that is
// missing or of another type reads as the member's empty value.
template <class R, class M, Written W = Written::Always>
constexpr auto lenient(std::string_view name, M R::*member, WrittenRule<W> written = {}) {
  return field<Lenient<DefaultKind<M>>>(name, member, defaulted, written);
}

// A list field read with Lenient whose items are read leniently too: an
// item that doesn't read is the item type's empty value, so that the list
// keeps its length.
template <class R, class T, Written W = Written::Always>
constexpr auto lenient_items(std::string_view name, std::vector<T> R::*member,
                             WrittenRule<W> written = {}) {
  return field<Lenient<List<Lenient<DefaultKind<T>>>>>(name, member, defaulted, written);
}

// ---- Records ----

template <class K>
constexpr bool repeatable() {
  if constexpr (requires { K::kRepeatable; }) {
    return K::kRepeatable;
  } else {
    return false;
  }
}

template <class R, class... Fs>
struct Record {
  static constexpr size_t kCount = sizeof...(Fs);
  // Fields whose kind takes a repeated key (its last value) instead of
  // failing the record.
  static constexpr std::array<bool, kCount> kRepeatable{repeatable<typename Fs::Kind>()...};
  using Check = std::optional<std::string> (*)(const R&);
  using Short = bool (*)(const R&);

  std::string_view name;
  detail::Slots<std::index_sequence_for<Fs...>, Fs...> fields;
  std::array<std::string_view, kCount> names;
  bool refuses_unknown = false;
  bool objects_only = false;
  Value R::*others = nullptr;
  Check check = nullptr;
  Short short_form = nullptr;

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
  constexpr Record short_when(Short f) const {
    Record r = *this;
    r.short_form = f;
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
    const bool shortened = short_form && short_form(r);
    [&]<size_t... Is>(std::index_sequence<Is...>) {
      (write_field(w, r, detail::slot<Is>(fields), shortened), ...);
    }(std::index_sequence_for<Fs...>{});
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
        if (seen[i] && !kRepeatable[i]) return in.fail(msg::duplicate_field(names[i]));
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
  static void write_field(Writer& w, const R& r, const F& f, bool shortened) {
    const auto& v = r.*(f.member);
    if constexpr (F::kWritten == Written::OmitShort) {
      if (shortened) return;
    } else if constexpr (F::kWritten == Written::OmitShortNone) {
      if (shortened && !v) return;
    } else if constexpr (F::kWritten == Written::OmitShortEmpty) {
      if (shortened && v.empty()) return;
    } else if constexpr (F::kWritten == Written::OmitNone || F::kWritten == Written::OmitFalse) {
      if (!v) return;
    } else if constexpr (F::kWritten == Written::OmitEmpty) {
      if (v.empty()) return;
    }
    w.key(f.name);
    F::Kind::write(w, v);
  }

  bool read_field_at(size_t i, Input& in, R& out) const {
    return detail::with_index<kCount>(i, [&](auto I) {
      const auto& f = detail::slot<I>(fields);
      using F = std::remove_cvref_t<decltype(f)>;
      return F::Kind::read(in, out.*(f.member));
    });
  }

  template <size_t I>
  bool settle(Input& in, R& out, const std::bitset<kCount>& seen) const {
    if (seen[I]) return true;
    const auto& f = detail::slot<I>(fields);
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
    const auto& f = detail::slot<I>(fields);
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
  return Record<R, Fs...>{name, detail::Slots<std::index_sequence_for<Fs...>, Fs...>(fs...),
                          {fs.name...}};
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
