// The value input: records read from a JSON value that is already parsed,
// behind the same reading interface as text.
#include "core/json/json_reader.h"

namespace ferrolune::json {

double Number::as_double() const {
  switch (kind) {
    case Kind::U64:
      // Integers beyond 2^53 may be rounded, since a double has 53 bits of precision.
      return static_cast<double>(u);
    case Kind::I64:
      return static_cast<double>(i);
    case Kind::F64:
      return f;
  }
  return f;
}

// next_ is the value that the next read will take. The three number types answer alike;
// read_number() tells them apart. Binary and discarded values give None.
Type ValueInput::peek() {
  switch (next_->type()) {
    case Value::value_t::null:
      return Type::Null;
    case Value::value_t::boolean:
      return Type::Bool;
    case Value::value_t::number_unsigned:
    case Value::value_t::number_integer:
    case Value::value_t::number_float:
      return Type::Number;
    case Value::value_t::string:
      return Type::String;
    case Value::value_t::array:
      return Type::Array;
    case Value::value_t::object:
      return Type::Object;
    default:
      return Type::None;
  }
}

bool ValueInput::fail(std::string_view message) {
  // Keeps the first error, as the text input does, but adds no position because there is no text
  // to point into.
  if (!failed()) error_ = message;
  return false;
}

bool ValueInput::invalid_type(std::string_view expected) {
  return fail(msg::invalid_type(msg::found(*next_), expected));
}

bool ValueInput::read_null() {
  if (!next_->is_null()) return invalid_type("unit");
  return true;
}

bool ValueInput::read_bool(bool& out, std::string_view expected) {
  if (!next_->is_boolean()) return invalid_type(expected);
  out = next_->get<bool>();
  return true;
}

bool ValueInput::read_number(Number& out, std::string_view expected) {
  switch (next_->type()) {
    case Value::value_t::number_unsigned:
      out = Number{Number::Kind::U64, next_->get<uint64_t>(), 0, 0};
      return true;
    case Value::value_t::number_integer: {
      int64_t v = next_->get<int64_t>();
      // A tree built elsewhere may hold a non-negative number as signed. Turning 5 into U64 here
      // gives callers the same kind as reading "5" from text.
      if (v >= 0) {
        out = Number{Number::Kind::U64, static_cast<uint64_t>(v), 0, 0};
      } else {
        out = Number{Number::Kind::I64, 0, v, 0};
      }
      return true;
    }
    case Value::value_t::number_float:
      out = Number{Number::Kind::F64, 0, 0, next_->get<double>()};
      return true;
    default:
      return invalid_type(expected);
  }
}

bool ValueInput::read_string(std::string& out, std::string_view expected) {
  if (!next_->is_string()) return invalid_type(expected);
  // The text is moved out of the tree, not copied, so a string can be read only once, and
  // restore() does not bring it back.
  out = std::move(next_->get_ref<std::string&>());
  return true;
}

bool ValueInput::read_value(Value& out) {
  // Takes the whole subtree and leaves null in its place.
  out = std::move(*next_);
  return true;
}

// Nothing needs to be passed over, because next_ is replaced by the following next_item() or
// next_key().
bool ValueInput::skip_value() { return true; }

bool ValueInput::begin_array(std::string_view expected) {
  if (!next_->is_array()) return invalid_type(expected);
  frames_.push_back(Frame{next_, 0, {}});
  return true;
}

bool ValueInput::next_item(bool& more) {
  Frame& f = frames_.back();
  auto& items = f.container->get_ref<Value::array_t&>();
  more = f.index < items.size();
  // The index advances when the item is handed out, not when it is read, so an item that the
  // caller ignores still counts as taken.
  if (more) next_ = &items[f.index++];
  return true;
}

bool ValueInput::end_array() {
  Frame& f = frames_.back();
  size_t size = f.container->size();
  // Ending early is an error: after two of three items this reports length 3.
  if (f.index < size) return fail(msg::invalid_length(size, "fewer elements in array"));
  frames_.pop_back();
  return true;
}

bool ValueInput::begin_object(std::string_view expected) {
  if (!next_->is_object()) return invalid_type(expected);
  frames_.push_back(Frame{next_, 0, next_->get_ref<Value::object_t&>().begin()});
  return true;
}

bool ValueInput::next_key(std::string_view& key, bool& more) {
  Frame& f = frames_.back();
  more = f.member != f.container->get_ref<Value::object_t&>().end();
  if (more) {
    // The view refers to the key inside the map node, so it stays good while the object is read.
    // next_ already points to the value, which leaves member_value() nothing to do.
    key = f.member->first;
    next_ = &f.member->second;
    ++f.member;
  }
  return true;
}

bool ValueInput::member_value() { return true; }

bool ValueInput::end_object() {
  Frame& f = frames_.back();
  if (f.member != f.container->get_ref<Value::object_t&>().end()) {
    return fail(msg::invalid_length(f.container->size(), "fewer elements in map"));
  }
  frames_.pop_back();
  return true;
}

// The frames are copied because reading moves their indexes and iterators; the tree itself is not
// copied.
void ValueInput::save() { saved_.push_back(State{frames_, next_}); }

void ValueInput::restore() {
  frames_ = std::move(saved_.back().frames);
  next_ = saved_.back().next;
  saved_.pop_back();
}

}  // namespace ferrolune::json
