// The VISA search expressions of viFindRsrc: a pure matcher, so it can be
// fuzzed.
#pragma once

#include <string_view>

namespace kelox::visa {

// Whether the whole of name matches expr. Supported: "?" any one character,
// "*" any number (also none) of the preceding item, "+" one or more of it,
// "[abc]", "[a-z]" and "[^...]" sets; every other character matches itself,
// letters in either case. "?*" is therefore "anything". *valid is false for
// a malformed expression (an unclosed set, a leading "*" or "+") or one with
// an attribute clause "{...}", which this library does not evaluate.
bool matchesExpression(std::string_view expr, std::string_view name, bool* valid);

}  // namespace kelox::visa
