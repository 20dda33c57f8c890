// A credential store's text, as a user (or anyone who could write it) may
// leave it, and the same bytes as a server's users file. Each parser must
// refuse or accept without crashing, and what it accepts must come back the
// same from the text its writer makes of it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "credentials/credential_file.hpp"
#include "credentials/users_file.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelox::credentials;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<UserEntry> users, usersAgain;
  ParseError error;
  if (parseUsers(text, &users, &error)) {
    require(parseUsers(writeUsers(users), &usersAgain, &error));
    require(usersAgain.size() == users.size());
    for (std::size_t i = 0; i < users.size(); ++i) {
      const UserEntry &a = users[i], &b = usersAgain[i];
      require(validUserName(a.name) && a.name == b.name && a.iterations == b.iterations &&
              a.salt == b.salt && a.storedKey == b.storedKey && a.serverKey == b.serverKey &&
              a.fingerprint == b.fingerprint);
      require(a.scram() ? validBase64(a.storedKey, scramKeySize) : a.fingerprint.size() == 71);
    }
  }
  std::vector<Entry> entries, again;
  if (!parse(text, &entries, &error)) return 0;
  require(parse(write(entries), &again, &error));
  require(again.size() == entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    require(again[i].name == entries[i].name && again[i].user == entries[i].user &&
            again[i].secret == entries[i].secret &&
            again[i].fingerprint == entries[i].fingerprint &&
            again[i].mechanism == entries[i].mechanism && again[i].keyFile == entries[i].keyFile);
  }
  (void)knownFingerprint(text, "127.0.0.1:4880");
  return 0;
}
