#include "transport/gpib/boards.hpp"

#include <cstdlib>
#include <string>

#include "core/config_file.hpp"
#include "transport/resource_name.hpp"

namespace kelox::visa::gpib {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool validHost(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  for (char c : host) {
    if (!grammar::isAlnum(c) && c != '.' && c != '-' && c != '_') return false;
  }
  return true;
}

bool validDevice(std::string_view path) {
  if (path.size() <= 5 || path.substr(0, 5) != "/dev/" || path.find("..") != std::string_view::npos) {
    return false;
  }
  for (char c : path) {
    if (!grammar::isAlnum(c) && c != '/' && c != '_' && c != '.' && c != '-' && c != '+') return false;
  }
  return true;
}

// One "N=KIND:ARGS".
bool parseOne(std::string_view word, unsigned* number, Board* board) {
  const std::size_t eq = word.find('=');
  if (eq == std::string_view::npos || !grammar::parseNumber(word.substr(0, eq), 0xFFFF, number)) {
    return false;
  }
  std::string_view rest = word.substr(eq + 1);
  board->declared = true;
  constexpr std::string_view linuxGpib = "linux-gpib:", tcp = "prologix:tcp:",
                             serial = "prologix:serial:";
  if (rest.substr(0, linuxGpib.size()) == linuxGpib) {
    unsigned minor = 0;
    if (!grammar::parseNumber(rest.substr(linuxGpib.size()), 255, &minor)) return false;
    board->kind = BoardKind::linuxGpib;
    board->minor = static_cast<int>(minor);
    return true;
  }
  if (rest.substr(0, tcp.size()) == tcp) {
    rest = rest.substr(tcp.size());
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos || !validHost(rest.substr(0, colon)) ||
        !grammar::parseNumber(rest.substr(colon + 1), 0xFFFF, &board->port) || board->port == 0) {
      return false;
    }
    board->kind = BoardKind::prologixTcp;
    board->host.assign(rest.substr(0, colon));
    return true;
  }
  if (rest.substr(0, serial.size()) == serial) {
    rest = rest.substr(serial.size());
    if (!validDevice(rest)) return false;
    board->kind = BoardKind::prologixSerial;
    board->device.assign(rest);
    return true;
  }
  return false;
}

}  // namespace

bool parseDeclarations(std::string_view text, std::string_view origin, BoardTable* table) {
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isBlank(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !isBlank(text[i])) ++i;
    if (start == i) break;
    const std::string_view word = text.substr(start, i - start);
    unsigned number = 0;
    Board board;
    if (!parseOne(word, &number, &board)) {
      table->error = "malformed GPIB board declaration '" + std::string(word.substr(0, 80)) +
                     "' in " + std::string(origin);
      return false;
    }
    table->declared[number] = std::move(board);
  }
  return true;
}

BoardTable currentBoards() {
  BoardTable table;
  if (auto file = config::readInForce()) {
    // Line by line, so that a malformed declaration is named with its line;
    // alias lines are the aliases' (core/config_file.hpp).
    bool ok = true;
    config::forEachLine(file->text, [&](unsigned number, std::string_view line) {
      if (!ok || config::isAliasLine(line)) return;
      ok = parseDeclarations(line, file->path + ":" + std::to_string(number), &table);
    });
    if (!ok) return table;
  }
  if (const char* env = std::getenv("KELOX_VISA_GPIB_BOARDS")) {
    parseDeclarations(env, "KELOX_VISA_GPIB_BOARDS", &table);
  }
  return table;
}

Board boardOf(const BoardTable& table, unsigned n) {
  const auto it = table.declared.find(n);
  if (it != table.declared.end()) return it->second;
  Board b;
  b.minor = static_cast<int>(n);
  return b;
}

}  // namespace kelox::visa::gpib
