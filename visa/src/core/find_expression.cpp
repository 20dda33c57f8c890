/*
 * Matches a resource name against a search expression in two passes. The expression is first
 * compiled into a list of items, each one a character test with a repeat count; a malformed
 * expression stops there and is reported through *valid. The matcher then carries the set of
 * reachable name positions from item to item, so it needs no recursion. Items hold views into the
 * expression text, which must outlive them.
 */
#include "find_expression.hpp"

#include <cstddef>
#include <vector>

namespace kelox::visa {
namespace {

// Changes ASCII letters only, so the result does not depend on the locale.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

struct Item {
  enum class Kind { any, literal, set } kind = Kind::literal;
  char literal = 0;
  std::string_view set;  // between the brackets, without a leading '^'
  bool negated = false;
  enum class Repeat { once, zeroOrMore, oneOrMore } repeat = Repeat::once;

  bool matches(char c) const {
    switch (kind) {
      case Kind::any: return true;
      case Kind::literal: return upper(c) == upper(literal);
      case Kind::set: {
        bool in = false;
        for (std::size_t i = 0; i < set.size() && !in; ++i) {
          // A range needs a character on both sides, so the '-' in "[a-]" stands for itself.
          if (i + 2 < set.size() && set[i + 1] == '-') {
            in = upper(c) >= upper(set[i]) && upper(c) <= upper(set[i + 2]);
            i += 2;
          } else {
            in = upper(c) == upper(set[i]);
          }
        }
        return in != negated;
      }
    }
    return false;
  }
};

bool compile(std::string_view expr, std::vector<Item>* items) {
  for (std::size_t i = 0; i < expr.size(); ++i) {
    const char c = expr[i];
    if (c == '*' || c == '+') {
      // Refuses a repeat with nothing before it and a second one on the same item, as in "a**".
      if (items->empty() || items->back().repeat != Item::Repeat::once) return false;
      items->back().repeat = c == '*' ? Item::Repeat::zeroOrMore : Item::Repeat::oneOrMore;
    } else if (c == '?') {
      Item item;
      item.kind = Item::Kind::any;
      items->push_back(item);
    } else if (c == '[') {
      // The first ']' closes the set, so a set cannot contain that character.
      const std::size_t close = expr.find(']', i + 1);
      if (close == std::string_view::npos) return false;
      Item item;
      item.kind = Item::Kind::set;
      std::string_view body = expr.substr(i + 1, close - i - 1);
      if (!body.empty() && body.front() == '^') {
        item.negated = true;
        body.remove_prefix(1);
      }
      if (body.empty()) return false;
      item.set = body;
      items->push_back(item);
      i = close;
    } else if (c == '{' || c == '}') {
      return false;
    } else {
      Item item;
      item.kind = Item::Kind::literal;
      item.literal = c;
      items->push_back(item);
    }
  }
  return true;
}

// Iterative backtracking over (item, position), bounded by items x name.
bool match(const std::vector<Item>& items, std::string_view name) {
  // reachable[j]: name[0..j) can be matched by the items seen so far.
  std::vector<char> reachable(name.size() + 1, 0), next(name.size() + 1, 0);
  reachable[0] = 1;
  // For "A?*" and "abc", position 1 is reachable after "A", then 1, 2 and 3 after "?*"; 3 is the
  // name's length, so it matches.
  for (const Item& item : items) {
    std::fill(next.begin(), next.end(), 0);
    for (std::size_t j = 0; j <= name.size(); ++j) {
      if (!reachable[j]) continue;
      if (item.repeat == Item::Repeat::once) {
        if (j < name.size() && item.matches(name[j])) next[j + 1] = 1;
        continue;
      }
      // Zero repeats: the position carries over unchanged.
      if (item.repeat == Item::Repeat::zeroOrMore) next[j] = 1;
      for (std::size_t k = j; k < name.size() && item.matches(name[k]); ++k) next[k + 1] = 1;
    }
    reachable.swap(next);
  }
  return reachable[name.size()] != 0;
}

}  // namespace

bool matchesExpression(std::string_view expr, std::string_view name, bool* valid) {
  std::vector<Item> items;
  *valid = !expr.empty() && compile(expr, &items);
  return *valid && match(items, name);
}

}  // namespace kelox::visa
