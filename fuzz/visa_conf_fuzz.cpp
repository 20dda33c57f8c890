// The VISA's configuration file (visa.conf) as a user may write it: alias
// lines and GPIB board declarations. What the aliases keep is what the rules
// allow, a table without an error names no malformed line, and the lines the
// tool would write from that table read back to the same table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/config_file.hpp"
#include "transport/gpib/boards.hpp"
#include "transport/registry.hpp"

namespace {

namespace config = kelox::visa::config;

void require(bool condition) {
  if (!condition) std::abort();
}

bool check(std::string_view text, std::string* canonical) {
  kelox::visa::ResourceName name;
  if (kelox::visa::parseResourceName(text, &name) != VI_SUCCESS) return false;
  *canonical = name.canonical;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  config::AliasTable table;
  config::addFileAliases(text, "visa.conf", check, &table);

  // GPIB declarations on the other lines, as the transport reads them.
  kelox::visa::gpib::BoardTable boards;
  config::forEachLine(text, [&](unsigned number, std::string_view line) {
    if (boards.error.empty() && !config::isAliasLine(line)) {
      kelox::visa::gpib::parseDeclarations(line, "visa.conf:" + std::to_string(number), &boards);
    }
  });

  std::string written;
  for (std::size_t i = 0; i < table.aliases.size(); ++i) {
    const config::Alias& a = table.aliases[i];
    require(config::aliasNameProblem(a.name).empty());
    std::string canonical;
    require(check(a.resource, &canonical) && canonical == a.resource);
    require(!check(a.name, &canonical));
    require(config::findAlias(table, a.name) == &a);  // one alias of each name
    written += config::aliasLine(a.name, a.resource) + "\n";
  }
  if (!table.error.empty()) return 0;
  config::AliasTable again;
  config::addFileAliases(written, "written", check, &again);
  require(again.error.empty() && again.aliases.size() == table.aliases.size());
  for (std::size_t i = 0; i < again.aliases.size(); ++i) {
    require(again.aliases[i].name == table.aliases[i].name);
    require(again.aliases[i].resource == table.aliases[i].resource);
  }
  return 0;
}
