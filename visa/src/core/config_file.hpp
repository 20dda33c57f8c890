// The VISA's configuration file, visa.conf: where it is, its lines, and the
// aliases declared in it. The file in force is the first of the user's
// ($XDG_CONFIG_HOME/kelox/visa.conf, else ~/.config/kelox/visa.conf) and the
// system's (/etc/kelox/visa.conf) that exists, read whole (64 KiB at most) at
// each call that needs it; '#' starts a comment to the end of its line. A
// line is an alias,
//     alias NAME = RESOURCE
// or GPIB board declarations (transport/gpib/boards.hpp). The environment
// adds KELOX_VISA_ALIASES ("NAME=RESOURCE ...", blank-separated), which wins
// for a name both declare. The kelox tool edits the same file with this code
// (it is compiled into the tool too), so the syntax is stated once.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelox::visa::config {

inline constexpr std::size_t maxFileSize = 65536;
inline constexpr const char systemPath[] = "/etc/kelox/visa.conf";
inline constexpr const char aliasVariable[] = "KELOX_VISA_ALIASES";

// The user's file, from XDG_CONFIG_HOME, else HOME; "" when neither is an
// absolute path.
std::string userPath();

struct File {
  std::string path;
  std::string text;
};

// The file at path, its first maxFileSize bytes; nullopt when it cannot be
// opened (errno says why).
std::optional<std::string> readFile(const std::string& path);
// The file in force; nullopt when there is none.
std::optional<File> readInForce();

// f(number, line) for each line of text, numbered from 1, its comment cut off.
void forEachLine(std::string_view text, const std::function<void(unsigned, std::string_view)>& f);

// ---- Aliases ----

inline constexpr std::size_t maxAliasLength = 64;

// Why name cannot be an alias, or "" when it can. An alias begins with a
// letter, holds only letters, digits, '_' and '-', has at most 64 characters,
// and is not an interface keyword with nothing but digits after it ("ASRL1",
// "GPIB0", "usb"): no alias can be read as a resource name.
std::string aliasNameProblem(std::string_view name);

// Whether a line (its comment cut off) is an alias's: its first word is "alias".
bool isAliasLine(std::string_view line);
// The name and resource of "alias NAME = RESOURCE" (blanks around '=' may be
// left out); false when the line has another shape.
bool splitAliasLine(std::string_view line, std::string_view* name, std::string_view* resource);
// The line that declares an alias, as the tool writes it.
std::string aliasLine(std::string_view name, std::string_view resource);

struct Alias {
  std::string name;      // as declared
  std::string resource;  // its resource's canonical name
  std::string origin;    // "/home/user/.config/kelox/visa.conf:3", or KELOX_VISA_ALIASES
};

struct AliasTable {
  std::vector<Alias> aliases;  // in the order declared
  std::string error;           // the first malformed declaration and where; empty: none
};

// Checks a resource name; true with its canonical form, false when it is none.
using ResourceCheck = std::function<bool(std::string_view name, std::string* canonical)>;

// The aliases of a file's text (path names it in messages) and of the
// environment variable's text, added to *table; stops at the first malformed
// one, naming it in table->error. A name declared twice in one place is
// malformed; the environment's declaration replaces the file's.
void addFileAliases(std::string_view text, std::string_view path, const ResourceCheck& check,
                    AliasTable* table);
void addEnvironmentAliases(std::string_view text, const ResourceCheck& check, AliasTable* table);
// The aliases in force: the file's, then KELOX_VISA_ALIASES; none at all when
// a declaration is malformed (table.error says which).
AliasTable currentAliases(const ResourceCheck& check);

// The alias of that name, in any case; null when none.
const Alias* findAlias(const AliasTable& table, std::string_view name);
// The first alias of a resource (by its canonical name); null when none.
const Alias* aliasOfResource(const AliasTable& table, std::string_view canonical);

}  // namespace kelox::visa::config
