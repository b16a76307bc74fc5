#include "platform/posix/PosixFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace torva {
namespace {

constexpr char kOnlyDrive = 'C';

constexpr int kFirstOwnDescriptor = 3;  // 0 to 2 are the standard streams

// A descriptor that costs nothing to hold: the root directory as a path,
// which needs no permission and exists on every system. Never one of the
// standard streams, which may still be closed when the device is made.
int takeDescriptor() {
  const int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || fd >= kFirstOwnDescriptor) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kFirstOwnDescriptor);
  const int error = errno;
  ::close(fd);
  errno = error;
  return moved;
}

std::string descriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return "the limit";
  return "the limit of " + std::to_string(limit.rlim_cur) + " descriptors";
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiUpper(a[i]) != asciiUpper(b[i])) return false;
  }
  return true;
}

// The current directory is gone (removed while we stand in it) or cannot
// be searched.
bool currentDirectoryUnavailable() {
  char* cwd = ::getcwd(nullptr, 0);
  if (cwd == nullptr) return errno != ERANGE && errno != ENOMEM;
  std::free(cwd);
  return ::access(".", X_OK) != 0;
}

struct Lookup {
  std::optional<std::string> entry;
  ErrorNumber error = ErrorNumber::none;
};

// `part` with the letters a-z as capitals: the spelling the game's own
// files have. Of every spelling of a name it is the first in byte order, so
// when it exists the listing would choose it too.
std::string inCapitals(std::string_view part) {
  std::string capitals(part);
  for (char& c : capitals) c = asciiUpper(c);
  return capitals;
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// The entry of `directory` that matches `part` without regard to case, the
// exact spelling having been tried already. The spelling in capitals is
// tried directly before the directory is listed: a directory that can be
// searched but not read still finds it.
Lookup findIgnoringCase(const std::string& directory, const std::string& part) {
  const std::string capitals = inCapitals(part);
  const std::string prefix = directory.empty() || directory.back() == '/' ? directory : directory + "/";
  if (capitals != part && exists(prefix + capitals)) return {capitals, ErrorNumber::none};
  DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) {
    // A directory that could not be searched has failed before this; one
    // that can be searched but not read has no other spelling to show, so
    // the name is not there, as for DOS, whose names are all in capitals.
    if (errno == EACCES || errno == EPERM) return {std::nullopt, ErrorNumber::none};
    if (errno == ENOENT || errno == ENOTDIR) return {std::nullopt, ErrorNumber::pathNotFound};
    return {std::nullopt, ErrorNumber::fileNotFound};
  }
  std::optional<std::string> best;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view candidate = entry->d_name;
    if (candidate == part || !sameIgnoringCase(candidate, part)) continue;
    if (!best || candidate < *best) best = std::string(candidate);
  }
  ::closedir(dir);
  return {best, ErrorNumber::none};
}

// The entry of `directory` that a plain name stands for, if it has one.
std::optional<std::string> findIn(const std::string& directory, const std::string& name) {
  const std::string exact = directory + "/" + name;
  if (exists(exact)) return exact;
  if (errno != ENOENT) return std::nullopt;
  const Lookup found = findIgnoringCase(directory, name);
  if (found.error != ErrorNumber::none || !found.entry) return std::nullopt;
  return directory + "/" + *found.entry;
}

// A name with neither a drive nor a directory in it.
bool isPlainName(std::string_view name) {
  if (name.size() >= 2 && name[1] == ':') return false;
  return name.find_first_of("\\/") == std::string_view::npos;
}

ErrorNumber openError(int error) {
  switch (error) {
    case ENOTDIR:
      return ErrorNumber::pathNotFound;
    case EACCES:
    case EPERM:
      return ErrorNumber::pathFileAccessError;
    case EAGAIN:  // a lease held by another program
      return ErrorNumber::permissionDenied;
    default:  // ENOENT, EMFILE, ENFILE, ELOOP, ENAMETOOLONG, ...
      return ErrorNumber::fileNotFound;
  }
}

}  // namespace

PosixFiles::Resolved PosixFiles::resolve(std::string_view name) {
  if (name.size() >= 2 && name[1] == ':' && asciiUpper(name[0]) >= 'A' && asciiUpper(name[0]) <= 'Z') {
    if (asciiUpper(name[0]) != kOnlyDrive) return {{}, ErrorNumber::deviceUnavailable};
    name.remove_prefix(2);
  }
  std::string rest(name);
  for (char& c : rest) {
    if (c == '\\') c = '/';
  }
  const bool absolute = !rest.empty() && rest[0] == '/';
  if (!absolute && currentDirectoryUnavailable()) return {{}, ErrorNumber::deviceUnavailable};

  std::vector<std::string> parts;
  for (std::size_t start = 0; start <= rest.size();) {
    std::size_t end = rest.find('/', start);
    if (end == std::string::npos) end = rest.size();
    if (end > start) parts.push_back(rest.substr(start, end - start));
    start = end + 1;
  }

  std::string path = absolute ? "/" : "";
  bool inCurrentDirectory = !absolute;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    std::string part = parts[i];
    if (part != "." && part != "..") {
      struct stat info {};
      if (::stat((path + part).c_str(), &info) != 0) {
        const int error = errno;
        if (error == ENOTDIR) return {{}, ErrorNumber::pathNotFound};
        if (error == EACCES || error == EPERM) {
          return {{}, inCurrentDirectory ? ErrorNumber::deviceUnavailable : ErrorNumber::pathFileAccessError};
        }
        if (error != ENOENT) return {{}, ErrorNumber::fileNotFound};
        const Lookup found = findIgnoringCase(path, part);
        if (found.error != ErrorNumber::none) return {{}, found.error};
        if (!found.entry) return {{}, last ? ErrorNumber::fileNotFound : ErrorNumber::pathNotFound};
        part = *found.entry;
      }
    }
    path += part;
    if (!last) path += '/';
    inCurrentDirectory = false;
  }
  Resolved resolved;
  resolved.path = path.empty() ? std::string(".") : std::move(path);
  return resolved;
}

std::vector<std::string> PosixFiles::directoriesBeside(std::string_view executable) {
  if (executable.empty() || executable[0] != '/') return {};
  const std::filesystem::path own = std::filesystem::path(executable).parent_path();
  return {own.string(), (own / ".." / "share" / "torva").lexically_normal().string()};
}

std::string PosixFiles::ownExecutable() {
  std::error_code error;
  const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

PosixFiles::PosixFiles() : reserve_(takeDescriptor()) {}

void PosixFiles::init() {
  keepReserve_ = true;
  retakeReserve();
  if (reserve_ >= 0 || !open_.empty()) return;
  if (errno == EMFILE) {
    throw std::runtime_error("no file descriptor is left to open the pictures with (" + descriptorLimit() +
                             " is too low; raise it with ulimit -n)");
  }
  throw std::system_error(errno, std::generic_category(), "no descriptor for the files");
}

void PosixFiles::shutdown() {
  keepReserve_ = false;
  closeAll();
  if (reserve_ >= 0) ::close(reserve_);
  reserve_ = -1;
}

void PosixFiles::retakeReserve() {
  if (keepReserve_ && reserve_ < 0 && open_.empty()) reserve_ = takeDescriptor();
}

FileOpenResult PosixFiles::openForReading(std::string_view name) {
  // The reserve makes room for the listing of a directory and the file's
  // own descriptor, one after the other; it comes back when the file is
  // closed, or now if the open failed.
  if (reserve_ >= 0 && open_.empty()) {
    ::close(reserve_);
    reserve_ = -1;
  }
  const FileOpenResult opened = openWithoutReserve(name);
  retakeReserve();
  return opened;
}

FileOpenResult PosixFiles::openWithoutReserve(std::string_view name) {
  const Resolved resolved = resolve(name);
  FileOpenResult opened =
      resolved.error != ErrorNumber::none ? FileOpenResult{-1, resolved.error} : openPath(resolved.path);
  if (opened.error != ErrorNumber::fileNotFound || !isPlainName(name)) return opened;
  // Not in the current directory: the first fallback directory that has the
  // name decides, with whatever its open gives.
  for (const std::string& directory : fallbacks_) {
    if (const auto found = findIn(directory, std::string(name))) return openPath(*found);
  }
  return opened;
}

FileOpenResult PosixFiles::openPath(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return {-1, openError(errno)};
  const auto refuse = [fd](ErrorNumber error) {
    ::close(fd);
    return FileOpenResult{-1, error};
  };

  struct stat info {};
  if (::fstat(fd, &info) != 0) return refuse(ErrorNumber::fileNotFound);
  if (S_ISDIR(info.st_mode)) return refuse(ErrorNumber::pathFileAccessError);

  OpenFile file;
  if (S_ISREG(info.st_mode)) {
    // A shared read lock: other programs can read the file too, but none can
    // lock it for writing while it is open. File systems without locks
    // (ENOLCK, EINVAL) are read unlocked.
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &lock) != 0 && (errno == EAGAIN || errno == EACCES)) {
      return refuse(ErrorNumber::permissionDenied);
    }
  } else if (S_ISCHR(info.st_mode) && ::isatty(fd)) {
    // A terminal is read raw, as DOS reads a device switched to raw mode:
    // bytes as they come, no line editing, no echo. Its settings are put
    // back on close. Other character devices have no mode to switch.
    if (::tcgetattr(fd, &file.saved) != 0) return refuse(ErrorNumber::deviceIoError);
    termios raw = file.saved;
    ::cfmakeraw(&raw);
    if (::tcsetattr(fd, TCSANOW, &raw) != 0) return refuse(ErrorNumber::deviceIoError);
    file.terminal = true;
  }
  open_[fd] = file;
  return {fd, ErrorNumber::none};
}

FileReadResult PosixFiles::read(int handle, std::uint8_t* destination, std::size_t size) {
  if (open_.find(handle) == open_.end()) return {0, ErrorNumber::badFileNameOrNumber};
  ssize_t count;
  do {
    count = ::read(handle, destination, size);
  } while (count < 0 && errno == EINTR);
  if (count < 0) return {0, errno == EIO ? ErrorNumber::deviceIoError : ErrorNumber::badFileMode};
  return {static_cast<std::size_t>(count), ErrorNumber::none};
}

void PosixFiles::close(int handle) {
  const auto file = open_.find(handle);
  if (file == open_.end()) return;
  if (file->second.terminal) ::tcsetattr(handle, TCSANOW, &file->second.saved);
  ::close(handle);  // releases the lock
  open_.erase(file);
  retakeReserve();
}

void PosixFiles::closeAll() {
  while (!open_.empty()) close(open_.begin()->first);
}

}  // namespace torva
