#include "core/config_file.hpp"

#include <cstdio>
#include <cstdlib>

namespace kelox::visa::config {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// A word of a message: a declaration quoted as far as it is readable.
std::string quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text.substr(0, 80)) out.push_back(c >= ' ' && c <= '~' ? c : '?');
  return out + (text.size() > 80 ? "...'" : "'");
}

// The interface keywords of the standard's resource names: an alias is never
// one of them with only digits after it.
constexpr std::string_view interfaceKeywords[] = {"GPIB", "VXI",   "GPIB-VXI", "ASRL",
                                                  "PXI",  "TCPIP", "USB",      "FIREWIRE"};

// One declaration, checked and added: false with table->error set.
bool add(std::string_view name, std::string_view resource, std::string origin, bool replaces,
         const ResourceCheck& check, AliasTable* table) {
  if (const std::string problem = aliasNameProblem(name); !problem.empty()) {
    table->error = "alias name " + quoted(name) + " in " + origin + ": " + problem;
    return false;
  }
  std::string canonical;
  if (check(name, &canonical)) {
    table->error = "alias name " + quoted(name) + " in " + origin + ": it reads as a resource name";
    return false;
  }
  if (!check(resource, &canonical)) {
    table->error = "alias " + std::string(name) + " in " + origin + ": " + quoted(resource) +
                   " is not a resource name";
    return false;
  }
  for (Alias& a : table->aliases) {
    if (!equalsNoCase(a.name, name)) continue;
    if (!replaces || a.origin.rfind(aliasVariable, 0) == 0) {
      table->error =
          "alias " + std::string(name) + " in " + origin + " is declared already, in " + a.origin;
      return false;
    }
    a = Alias{std::string(name), std::move(canonical), std::move(origin)};
    return true;
  }
  table->aliases.push_back(Alias{std::string(name), std::move(canonical), std::move(origin)});
  return true;
}

}  // namespace

std::string userPath() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::string(xdg) + "/kelox/visa.conf";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::string(home) + "/.config/kelox/visa.conf";
  }
  return {};
}

std::optional<std::string> readFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "re");
  if (f == nullptr) return std::nullopt;
  std::string text;
  char chunk[4096];
  std::size_t got = 0;
  // The file is short; a huge one is not read past its first 64 KiB.
  while (text.size() < maxFileSize && (got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    text.append(chunk, got);
  }
  std::fclose(f);
  if (text.size() > maxFileSize) text.resize(maxFileSize);
  return text;
}

std::optional<File> readInForce() {
  for (const std::string& path : {userPath(), std::string(systemPath)}) {
    if (path.empty()) continue;
    if (std::optional<std::string> text = readFile(path)) return File{path, std::move(*text)};
  }
  return std::nullopt;
}

void forEachLine(std::string_view text, const std::function<void(unsigned, std::string_view)>& f) {
  unsigned number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    line = line.substr(0, line.find('#'));
    f(++number, line);
  }
}

std::string aliasNameProblem(std::string_view name) {
  if (name.empty()) return "it is empty";
  if (name.size() > maxAliasLength) {
    return "it is longer than " + std::to_string(maxAliasLength) + " characters";
  }
  if (!isLetter(name[0])) return "it must begin with a letter";
  for (char c : name) {
    if (!isLetter(c) && !isDigit(c) && c != '_' && c != '-') {
      return "it may hold letters, digits, '_' and '-' only";
    }
  }
  for (std::string_view keyword : interfaceKeywords) {
    if (name.size() < keyword.size() || !equalsNoCase(name.substr(0, keyword.size()), keyword)) {
      continue;
    }
    bool digitsOnly = true;
    for (char c : name.substr(keyword.size())) digitsOnly = digitsOnly && isDigit(c);
    if (digitsOnly)
      return "an interface keyword with a board number is a resource name's beginning";
  }
  return {};
}

bool isAliasLine(std::string_view line) {
  line = trim(line);
  constexpr std::string_view keyword = "alias";
  return line.size() >= keyword.size() && line.substr(0, keyword.size()) == keyword &&
         (line.size() == keyword.size() || isBlank(line[keyword.size()]));
}

bool splitAliasLine(std::string_view line, std::string_view* name, std::string_view* resource) {
  if (!isAliasLine(line)) return false;
  line = trim(trim(line).substr(5));
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  const std::string_view left = trim(line.substr(0, eq)), right = trim(line.substr(eq + 1));
  if (left.empty() || right.empty()) return false;
  for (std::string_view word : {left, right}) {
    for (char c : word) {
      if (isBlank(c)) return false;
    }
  }
  *name = left;
  *resource = right;
  return true;
}

std::string aliasLine(std::string_view name, std::string_view resource) {
  return "alias " + std::string(name) + " = " + std::string(resource);
}

void addFileAliases(std::string_view text, std::string_view path, const ResourceCheck& check,
                    AliasTable* table) {
  forEachLine(text, [&](unsigned number, std::string_view line) {
    if (!table->error.empty() || !isAliasLine(line)) return;
    const std::string origin = std::string(path) + ":" + std::to_string(number);
    std::string_view name, resource;
    if (!splitAliasLine(line, &name, &resource)) {
      table->error = "malformed alias line " + quoted(trim(line)) + " in " + origin +
                     " (expected: alias NAME = RESOURCE)";
      return;
    }
    add(name, resource, origin, false, check, table);
  });
}

void addEnvironmentAliases(std::string_view text, const ResourceCheck& check, AliasTable* table) {
  std::size_t i = 0;
  while (i < text.size() && table->error.empty()) {
    while (i < text.size() && isBlank(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !isBlank(text[i])) ++i;
    if (start == i) break;
    const std::string_view word = text.substr(start, i - start);
    const std::size_t eq = word.find('=');
    if (eq == std::string_view::npos || eq == 0 || eq + 1 == word.size()) {
      table->error =
          "malformed alias " + quoted(word) + " in " + aliasVariable + " (expected: NAME=RESOURCE)";
      return;
    }
    add(word.substr(0, eq), word.substr(eq + 1), aliasVariable, true, check, table);
  }
}

AliasTable currentAliases(const ResourceCheck& check) {
  AliasTable table;
  if (std::optional<File> file = readInForce())
    addFileAliases(file->text, file->path, check, &table);
  if (const char* env = std::getenv(aliasVariable); env != nullptr && table.error.empty()) {
    addEnvironmentAliases(env, check, &table);
  }
  // Nothing resolves to a guess while a declaration is wrong.
  if (!table.error.empty()) table.aliases.clear();
  return table;
}

const Alias* findAlias(const AliasTable& table, std::string_view name) {
  for (const Alias& a : table.aliases) {
    if (equalsNoCase(a.name, name)) return &a;
  }
  return nullptr;
}

const Alias* aliasOfResource(const AliasTable& table, std::string_view canonical) {
  for (const Alias& a : table.aliases) {
    if (a.resource == canonical) return &a;
  }
  return nullptr;
}

}  // namespace kelox::visa::config
