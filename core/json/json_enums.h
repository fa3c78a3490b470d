// Enums declared once, and their JSON forms: enums with fields (internally
// or externally tagged) and C++ enums of names only.
//
// Enums with fields are std::variant types (or types derived from one) whose
// alternatives are records (json_record.h), declared with a free function
// found by argument-dependent lookup:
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
// of names only is declared with json::unit_enum:
//
//   constexpr auto json_form(json::Tag<Tier>) {
//     return json::unit_enum<Tier>("Tier", {{"meta", Tier::Meta}, {"hot", Tier::Hot}});
//   }
//
// Every form reads a name that no variant is written as with "unknown variant
// `{}`, expected {}". Declarations are constexpr constants; reading and
// writing them is thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/json/json_record.h"

namespace ferrolune::json {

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

// What every enum form has: its name, the names its variants are written as
// (tag values, keys or bare strings) and the lookup of a name read.
template <size_t N>
struct EnumBase {
  static constexpr size_t kCount = N;
  std::string_view name;
  std::array<std::string_view, N> written;

  size_t index_of(std::string_view w) const { return position_of(written, w); }

  // The number of the variant written as `w`, in `i`; fails with "unknown
  // variant" when there is none.
  bool find(Input& in, std::string_view w, size_t& i) const {
    i = index_of(w);
    return i < N || in.fail(msg::unknown_variant(w, written.data(), N));
  }
};

// What the enums with fields add: the std::variant that E is, one
// declaration per alternative, and the step from a variant's number to its
// declaration and alternative.
template <class E, class... Vs>
struct VariantEnumBase : EnumBase<sizeof...(Vs)> {
  using Variant = std::variant<typename Vs::type...>;
  static_assert(std::is_base_of_v<Variant, E>, "the enum must be the std::variant of its variants");
  template <size_t I>
  using Decl = std::tuple_element_t<I, std::tuple<Vs...>>;

  std::tuple<Vs...> variants;

  // f(I, alternative) for the alternative that `e` holds.
  template <class F>
  static void visit(const E& e, F&& f) {
    const Variant& v = e;
    with_index<sizeof...(Vs)>(v.index(), [&](auto I) {
      f(I, std::get<I>(v));
      return true;
    });
  }
  // f(I) for the variant numbered `i` (< kCount), returning what f returns.
  template <class F>
  static bool at(size_t i, F&& f) {
    return with_index<sizeof...(Vs)>(i, std::forward<F>(f));
  }
  template <size_t I, class... A>
  static void set(E& out, A&&... alt) {
    static_cast<Variant&>(out).template emplace<I>(std::forward<A>(alt)...);
  }
};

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

// Externally tagged enums: an object with exactly one member. Reads up to its
// key (fails with "invalid value: map, expected map with a single key"
// otherwise); end_single_key closes it after the member's value.
bool begin_single_key(Input& in, std::string_view& key);
bool end_single_key(Input& in);

}  // namespace detail

// Internally tagged: one object whose first member is the tag key holding the
// variant's written name, then the variant's fields. Read from an object (the
// tag anywhere, members unknown to the variant skipped) or an array (the tag
// value first, then the fields by position).
template <class E, class... Vs>
struct TaggedEnum : detail::VariantEnumBase<E, Vs...> {
  using Base = detail::VariantEnumBase<E, Vs...>;

  std::string_view tag;

  void write(Writer& w, const E& e) const {
    Base::visit(e, [&](auto I, const auto& alt) {
      w.begin_object();
      w.key(tag);
      w.string(std::get<I>(this->variants).written);
      detail::kVariantForm<typename Base::template Decl<I>>.write_members(w, alt);
      w.end_object();
    });
  }

  bool read(Input& in, E& out) const {
    Type t = in.peek();
    if (t == Type::Object) {
      // Look through the object for the tag, then read it from its start.
      in.save();
      if (!in.begin_object({})) return false;
      size_t found = Base::kCount;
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
    return in.invalid_type(fmt::format("internally tagged enum {}", this->name));
  }

 private:
  bool read_tag(Input& in, size_t& found) const {
    std::string value;
    return in.read_string(value, "variant identifier") && this->find(in, value, found);
  }

  bool read_variant(Input& in, E& out, size_t i, bool array) const {
    return Base::at(i, [&](auto I) {
      using VD = typename Base::template Decl<I>;
      typename VD::type alt{};
      Expect what{"struct variant ", this->name, std::get<I>(this->variants).name};
      const auto& form = detail::kVariantForm<VD>;
      bool ok = array ? form.read_items(in, alt, what, true) : form.read_object(in, alt, tag);
      if (ok) Base::template set<I>(out, std::move(alt));
      return ok;
    });
  }
};

template <class E, class... Vs>
constexpr TaggedEnum<E, Vs...> internally_tagged(std::string_view name, std::string_view tag,
                                                 Vs... vs) {
  return TaggedEnum<E, Vs...>{{{name, {vs.written...}}, std::tuple<Vs...>(vs...)}, tag};
}

// Externally tagged: a variant without fields is the bare string of its
// name; one with fields an object with the single member {name: fields}.
template <class E, class... Vs>
struct ExternalEnum : detail::VariantEnumBase<E, Vs...> {
  using Base = detail::VariantEnumBase<E, Vs...>;

  void write(Writer& w, const E& e) const {
    Base::visit(e, [&](auto I, const auto& alt) {
      using VD = typename Base::template Decl<I>;
      if constexpr (VD::kUnit) {
        w.string(std::get<I>(this->variants).written);
      } else {
        w.begin_object();
        w.key(std::get<I>(this->variants).written);
        kForm<typename VD::type>.write(w, alt);
        w.end_object();
      }
    });
  }

  bool read(Input& in, E& out) const {
    Type t = in.peek();
    if (t == Type::String) {
      std::string s;
      size_t i;
      if (!in.read_string(s, "string or map") || !this->find(in, s, i)) return false;
      return Base::at(i, [&](auto I) {
        if constexpr (Base::template Decl<I>::kUnit) {
          Base::template set<I>(out);
          return true;
        } else {
          return in.fail(msg::invalid_type("unit variant", "struct variant"));
        }
      });
    }
    if (t == Type::Object) {
      std::string_view key;
      size_t i;
      if (!detail::begin_single_key(in, key) || !this->find(in, key, i)) return false;
      if (!in.member_value()) return false;
      bool ok = Base::at(i, [&](auto I) {
        using VD = typename Base::template Decl<I>;
        typename VD::type alt{};
        if constexpr (VD::kUnit) {
          if (!in.read_null()) return false;
        } else {
          if (in.peek() != Type::Object) return in.invalid_type("struct variant");
          if (!kForm<typename VD::type>.read_object(in, alt)) return false;
        }
        Base::template set<I>(out, std::move(alt));
        return true;
      });
      return ok && detail::end_single_key(in);
    }
    return in.invalid_type("string or map");
  }
};

template <class E, class... Vs>
constexpr ExternalEnum<E, Vs...> externally_tagged(std::string_view name, Vs... vs) {
  return ExternalEnum<E, Vs...>{{{name, {vs.written...}}, std::tuple<Vs...>(vs...)}};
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
struct UnitEnum : detail::EnumBase<N> {
  std::array<E, N> values;

  void write(Writer& w, E v) const {
    for (size_t i = 0; i < N; ++i) {
      if (values[i] == v) return w.string(this->written[i]);
    }
    w.fail(fmt::format("{} has no variant numbered {}", this->name,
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
    size_t i;
    if (!this->find(in, key, i)) return false;
    out = values[i];
    if (t == Type::Object) {
      return in.member_value() && in.read_null() && detail::end_single_key(in);
    }
    return true;
  }
};

template <class E, size_t N>
constexpr UnitEnum<E, N> unit_enum(std::string_view name, const Named<E> (&items)[N]) {
  UnitEnum<E, N> e{{name, {}}, {}};
  for (size_t i = 0; i < N; ++i) {
    e.written[i] = items[i].name;
    e.values[i] = items[i].value;
  }
  return e;
}

}  // namespace ferrolune::json
