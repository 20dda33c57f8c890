#include "aliases.hpp"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <visa.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "errors.hpp"

namespace kelox::tool {

namespace config = kelox::visa::config;

namespace {

// A resource name as the VISA reads it: it parses, and not as an alias.
class ResourceNames {
 public:
  ResourceNames() {
    if (const ViStatus st = viOpenDefaultRM(&rm_); st < VI_SUCCESS)
      throw DriverError("open the VISA resource manager: " + statusName(st), st, 0);
  }
  ~ResourceNames() { viClose(rm_); }
  ResourceNames(const ResourceNames&) = delete;
  ResourceNames& operator=(const ResourceNames&) = delete;

  // The canonical name, or "" when text is no resource name. *alias: the
  // alias text is, when it is one.
  std::string canonical(std::string_view text, std::string* alias = nullptr) const {
    const std::string name(text);
    ViUInt16 type = 0, board = 0;
    ViChar cls[VI_FIND_BUFLEN] = "", full[VI_FIND_BUFLEN] = "", known[VI_FIND_BUFLEN] = "";
    if (viParseRsrcEx(rm_, name.c_str(), &type, &board, cls, full, known) != VI_SUCCESS) return {};
    if (strcasecmp(known, name.c_str()) == 0) {
      if (alias != nullptr) *alias = known;
      return {};
    }
    return full;
  }
  config::ResourceCheck check() const {
    return [this](std::string_view text, std::string* canonical) {
      *canonical = this->canonical(text);
      return !canonical->empty();
    };
  }

 private:
  ViSession rm_ = VI_NULL;
};

std::string userFile() {
  const std::string path = config::userPath();
  if (path.empty())
    throw UsageError("no home folder: set HOME (or XDG_CONFIG_HOME) to keep aliases");
  return path;
}

// The file's own folder, and the folders above it up to an existing one,
// private to the user as the XDG folders are.
void makeFolders(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == 0 || slash == std::string::npos) return;
  const std::string folder = path.substr(0, slash);
  struct stat st {};
  if (stat(folder.c_str(), &st) == 0) return;
  makeFolders(folder);
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    throw UsageError("cannot make " + folder + ": " + std::strerror(errno));
}

// One edit at a time: the folder locked for the read, change and rename
// (another kelox alias waits up to 5 s for it).
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder) {
    fd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) throw UsageError("cannot open " + folder + ": " + std::strerror(errno));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= until) {
        close(fd_);
        throw UsageError("cannot lock " + folder +
                         " (another kelox alias at work?): " + std::strerror(errno));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~FolderLock() { close(fd_); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

// The user's file, written whole beside itself and renamed into place, so a
// reader sees the old file or the new one, never half of one. A symbolic
// link stays one: the file it leads to is the one replaced.
void writeWhole(const std::string& path, const std::string& text) {
  char resolved[PATH_MAX];
  const std::string target =
      realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
  std::string temporary = target + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) throw UsageError("cannot write beside " + target + ": " + std::strerror(errno));
  struct stat st {};
  const mode_t mask = umask(0);
  umask(mask);
  mode_t mode = 0666 & ~mask;  // a new file as any other the user makes
  if (stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  bool ok = fchmod(fd, mode) == 0;
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  const int saved = errno;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temporary.c_str(), target.c_str()) != 0) {
    const int why = ok ? errno : saved;
    unlink(temporary.c_str());
    throw UsageError("cannot write " + target + ": " + std::strerror(why));
  }
}

// A file to edit, whole: nullopt when there is none; a usage error when it
// cannot be read, or is longer than the VISA reads (its end would be lost).
std::optional<std::string> readForEdit(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    throw UsageError("cannot read " + path + ": " + std::strerror(errno));
  }
  if (st.st_size >= static_cast<off_t>(config::maxFileSize))
    throw UsageError(path + " is longer than the " + std::to_string(config::maxFileSize >> 10) +
                     " KiB the VISA reads: edit it by hand");
  std::optional<std::string> text = config::readFile(path);
  if (!text) throw UsageError("cannot read " + path + ": " + std::strerror(errno));
  return text;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// The line of the file that declares name (any case); -1 when none.
int lineOf(const std::vector<std::string>& lines, const std::string& name) {
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = std::string_view(lines[i]).substr(0, lines[i].find('#'));
    std::string_view declared, resource;
    if (config::splitAliasLine(line, &declared, &resource) && declared.size() == name.size() &&
        strncasecmp(declared.data(), name.data(), name.size()) == 0)
      return static_cast<int>(i);
  }
  return -1;
}

nlohmann::json toJson(const config::Alias& a) {
  return {{"name", a.name}, {"resource", a.resource}, {"origin", a.origin}};
}

// A note when the environment declares the name too, and so wins.
void noteEnvironment(const std::string& name) {
  const char* env = std::getenv(config::aliasVariable);
  if (env == nullptr) return;
  const ResourceNames names;
  config::AliasTable table;
  config::addEnvironmentAliases(env, names.check(), &table);
  if (config::findAlias(table, name) != nullptr)
    std::fprintf(stderr, "kelox: note: %s declares %s too, and wins while it is set\n",
                 config::aliasVariable, name.c_str());
}

}  // namespace

config::AliasTable aliasesInForce() {
  const ResourceNames names;
  return config::currentAliases(names.check());
}

int aliasAdd(const Context& ctx, const std::string& name, const std::string& resource,
             bool replace) {
  if (const std::string problem = config::aliasNameProblem(name); !problem.empty())
    throw UsageError("alias name \"" + name + "\": " + problem);
  std::string full;
  {
    const ResourceNames names;
    std::string alias;
    full = names.canonical(resource, &alias);
    if (!alias.empty())
      throw UsageError("\"" + resource + "\" is the alias " + alias + ": give a resource name");
    if (full.empty()) throw UsageError("\"" + resource + "\" is not a resource name");
  }
  const std::string path = userFile();
  makeFolders(path);
  const FolderLock lock(path.substr(0, path.rfind('/')));
  std::optional<std::string> text = readForEdit(path);
  std::string startedFrom;
  if (!text) {
    // The system's file is read only while the user has none: a new file
    // starts as its copy, so its boards and aliases stay in force.
    text = readForEdit(config::systemPath);
    if (text)
      startedFrom = config::systemPath;
    else
      text = std::string();
  }
  std::vector<std::string> lines = splitLines(*text);
  const std::string declaration = config::aliasLine(name, full);
  if (const int at = lineOf(lines, name); at >= 0) {
    if (!replace)
      throw UsageError("alias " + name + " exists (" + path + ":" + std::to_string(at + 1) + ": " +
                       lines[at] + "); add --replace to change it");
    const size_t comment = lines[at].find('#');
    lines[at] =
        declaration + (comment == std::string::npos ? "" : "  " + lines[at].substr(comment));
  } else {
    lines.push_back(declaration);
  }
  if (!startedFrom.empty()) lines.insert(lines.begin(), "# started as a copy of " + startedFrom);
  const std::string updated = joinLines(lines);
  {
    // Written only when the VISA will read it back without an error.
    const ResourceNames names;
    config::AliasTable table;
    config::addFileAliases(updated, path, names.check(), &table);
    if (!table.error.empty()) throw UsageError("not written: " + table.error);
  }
  writeWhole(path, updated);
  noteEnvironment(name);
  printResult(ctx, {{"name", name}, {"resource", full}, {"file", path}},
              name + " = " + full + " (in " + path + ")");
  return kExitOk;
}

int aliasRemove(const Context& ctx, const std::string& name) {
  const std::string path = userFile();
  std::optional<std::string> text;
  std::vector<std::string> lines;
  std::unique_ptr<FolderLock> lock;
  if (access(path.c_str(), F_OK) == 0) {
    lock = std::make_unique<FolderLock>(path.substr(0, path.rfind('/')));
    text = readForEdit(path);
    if (text) lines = splitLines(*text);
  }
  const int at = lineOf(lines, name);
  if (at < 0) {
    std::string where;
    if (!text) {
      if (const auto system = config::readFile(config::systemPath);
          system && lineOf(splitLines(*system), name) >= 0)
        where = std::string(" (") + config::systemPath + " declares it; kelox alias edits " + path +
                ")";
    }
    throw UsageError("no alias " + name + " in " + path + where);
  }
  const std::string removed = lines[at];
  lines.erase(lines.begin() + at);
  writeWhole(path, joinLines(lines));
  noteEnvironment(name);
  printResult(ctx, {{"removed", name}, {"file", path}},
              "removed " + removed + " (from " + path + ")");
  return kExitOk;
}

int aliasList(const Context& ctx) {
  const config::AliasTable table = aliasesInForce();
  if (!table.error.empty())
    throw DriverError("the aliases cannot be read: " + table.error, VI_ERROR_INV_SETUP, 0);
  nlohmann::json list = nlohmann::json::array();
  size_t width = 0;
  for (const auto& a : table.aliases) width = std::max(width, a.name.size());
  std::string text;
  for (const auto& a : table.aliases) {
    list.push_back(toJson(a));
    text += (text.empty() ? "" : "\n") + a.name + std::string(width - a.name.size() + 2, ' ') +
            a.resource + "  (" + a.origin + ")";
  }
  if (table.aliases.empty() && !ctx.json)
    std::fprintf(stderr, "kelox: no aliases; kelox alias add NAME RESOURCE adds one\n");
  printResult(ctx, {{"aliases", list}}, text);
  return kExitOk;
}

}  // namespace kelox::tool
