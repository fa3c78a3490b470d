// The system's base64 codec: RFC 4648 standard alphabet with '=' padding,
// read strictly so that one byte string has exactly one accepted text (it
// guards signatures and keys, where a lenient reader would hide tampering).
//
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"

namespace ferrolune::base64 {

// Decodes `text` after trimming white space at both ends. Refuses an empty
// text, a length that is not a multiple of 4, more than two '=', any other
// character outside the alphabet (white space inside included) and a last
// character whose unused bits are not zero, all with "that isn't base64".
Result<Bytes> from_base64(std::string_view text);

// The padded base64 text of `bytes`, on one line.
std::string to_base64(ByteView bytes);

}  // namespace ferrolune::base64
