// The credential store's file format, read by the bundled VISA (a HiSLIP
// name's "credential@host") and written by `kelox credentials`. Header-only
// and free of VISA types. One section per entry:
//
//   # comment
//   [lab-psu]
//   user = alice
//   secret = correct horse          (or: secret-command = pass show lab/psu)
//   mechanism = SCRAM-SHA-256       (optional: the one SASL mechanism to use)
//   ca = /etc/lab/ca.pem            (trust: a CA file ...)
//   fingerprint = SHA256:9f86d0...  (... or the certificate's own SHA-256)
//   trust = first-use               (... or the known-hosts file, learnt once)
//   cert = /home/alice/lab.pem      (a client certificate, for EXTERNAL)
//   key = /home/alice/lab.key
//
// Values run to the end of the line, blanks around them dropped. A line the
// format does not know is an error naming its line; nothing is guessed.
#pragma once

#include <cctype>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelox::credentials {

struct Entry {
  std::string name;
  std::string user;
  std::string secret;
  std::string secretCommand;  // prints the secret (a keyring's command line)
  std::string mechanism;      // empty: the best both sides have
  std::string caFile;
  std::string fingerprint;  // "SHA256:" and 64 lower-case hex digits
  std::string trust;        // "first-use" or empty
  std::string certFile;
  std::string keyFile;
};

struct ParseError {
  std::size_t line = 0;  // 1-based
  std::string what;
};

// The SASL mechanisms an entry may name.
inline constexpr std::string_view mechanisms[] = {"SCRAM-SHA-256-PLUS", "SCRAM-SHA-256", "PLAIN",
                                                  "EXTERNAL", "ANONYMOUS"};

inline bool validName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.')
      return false;
  }
  return true;
}

inline std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// The next line of `text` that says something, trimmed (blank lines and
// '#' comments skipped), taken off the front; *lineNumber counts every line.
// False at the end.
inline bool nextLine(std::string_view* text, std::string_view* line, std::size_t* lineNumber) {
  while (!text->empty()) {
    ++*lineNumber;
    const std::size_t eol = text->find('\n');
    *line = trimmed(text->substr(0, eol));
    text->remove_prefix(eol == std::string_view::npos ? text->size() : eol + 1);
    if (!line->empty() && line->front() != '#') return true;
  }
  return false;
}

// A SHA-256 digest as the store pins it: "SHA256:" and lower-case hex.
inline std::string fingerprintText(const unsigned char* digest, std::size_t size) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "SHA256:";
  for (std::size_t i = 0; i < size; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// "SHA256:" and 64 hex digits, colons between pairs allowed, any case; the
// canonical form (lower case, no colons) in *out. Empty optional: not one.
inline std::optional<std::string> normalFingerprint(std::string_view text) {
  if (text.size() >= 7 && (text.substr(0, 7) == "SHA256:" || text.substr(0, 7) == "sha256:")) {
    text.remove_prefix(7);
  }
  std::string hex;
  for (char c : text) {
    if (c == ':') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (hex.size() != 64) return std::nullopt;
  return "SHA256:" + hex;
}

inline bool knownMechanism(std::string_view m) {
  for (std::string_view k : mechanisms) {
    if (k == m) return true;
  }
  return false;
}

// The entries of a whole file; false with *error at the first fault.
inline bool parse(std::string_view text, std::vector<Entry>* out, ParseError* error) {
  out->clear();
  std::size_t lineNumber = 0;
  const auto fail = [&](std::string what) {
    error->line = lineNumber;
    error->what = std::move(what);
    return false;
  };
  std::string_view line;
  while (nextLine(&text, &line, &lineNumber)) {
    if (line.front() == '[') {
      if (line.back() != ']') return fail("a section name ends with ']'");
      const std::string_view name = trimmed(line.substr(1, line.size() - 2));
      if (!validName(name)) return fail("an entry's name is letters, digits, '-', '_' and '.'");
      for (const Entry& e : *out) {
        if (e.name == name) return fail("a second entry named '" + std::string(name) + "'");
      }
      out->push_back(Entry{});
      out->back().name = std::string(name);
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail("expected 'key = value' or '[name]'");
    if (out->empty()) return fail("a setting before the first '[name]'");
    const std::string_view key = trimmed(line.substr(0, eq));
    const std::string value(trimmed(line.substr(eq + 1)));
    Entry& e = out->back();
    if (key == "user") {
      e.user = value;
    } else if (key == "secret") {
      e.secret = value;
    } else if (key == "secret-command") {
      e.secretCommand = value;
    } else if (key == "mechanism") {
      if (!knownMechanism(value)) return fail("unknown mechanism '" + value + "'");
      e.mechanism = value;
    } else if (key == "ca") {
      e.caFile = value;
    } else if (key == "fingerprint") {
      const std::optional<std::string> f = normalFingerprint(value);
      if (!f) return fail("a fingerprint is SHA256: and 64 hexadecimal digits");
      e.fingerprint = *f;
    } else if (key == "trust") {
      if (value != "first-use") return fail("trust is 'first-use'");
      e.trust = value;
    } else if (key == "cert") {
      e.certFile = value;
    } else if (key == "key") {
      e.keyFile = value;
    } else {
      return fail("unknown setting '" + std::string(key) + "'");
    }
    if (value.empty()) return fail("'" + std::string(key) + "' without a value");
  }
  for (const Entry& e : *out) {
    if (!e.secret.empty() && !e.secretCommand.empty()) {
      error->line = 0;
      error->what = "entry '" + e.name + "' has both secret and secret-command";
      return false;
    }
    if (e.certFile.empty() != e.keyFile.empty()) {
      error->line = 0;
      error->what = "entry '" + e.name + "' needs both cert and key";
      return false;
    }
  }
  return true;
}

// The file's text for entries (what parse reads back).
inline std::string write(const std::vector<Entry>& entries) {
  std::string out =
      "# kelox credentials: one [name] per entry, named in a HiSLIP resource as\n"
      "# TCPIP0::name@host::hislip0::INSTR. Keep this file private (mode 0600).\n";
  const auto put = [&out](const char* key, const std::string& value) {
    if (!value.empty()) out.append(key).append(" = ").append(value).append("\n");
  };
  for (const Entry& e : entries) {
    out += "\n[" + e.name + "]\n";
    put("user", e.user);
    put("secret", e.secret);
    put("secret-command", e.secretCommand);
    put("mechanism", e.mechanism);
    put("ca", e.caFile);
    put("fingerprint", e.fingerprint);
    put("trust", e.trust);
    put("cert", e.certFile);
    put("key", e.keyFile);
  }
  return out;
}

// The known-hosts file beside it: "host:port SHA256:..." a line, the
// certificates learnt at a first connection (trust = first-use).
inline std::optional<std::string> knownFingerprint(std::string_view text,
                                                   std::string_view hostPort) {
  std::string_view line;
  std::size_t lineNumber = 0;
  while (nextLine(&text, &line, &lineNumber)) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos || line.substr(0, blank) != hostPort) continue;
    if (auto f = normalFingerprint(trimmed(line.substr(blank + 1)))) return f;
  }
  return std::nullopt;
}

}  // namespace kelox::credentials
