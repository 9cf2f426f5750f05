#include "config/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <charconv>
#include <climits>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <initializer_list>
#include <mutex>
#include <random>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "config/app_config_service.h"
#include "config/os_detect.h"
#include "core/background_tasks.h"
#include "core/file_io.h"
#include "core/try.h"
#include "logger/logger.h"

namespace quenlark::config {

namespace {

constexpr off_t kBackgroundReleaseSize = 256 * 1024;

// Lives until the program's statics end; a close still queued then is left to the kernel,
// which closes every descriptor at exit.
void CloseInBackground(int fd) {
  static core::BackgroundTasks closes("file close", core::BackgroundTasks::kNoLimit);
  if (!closes.Submit([fd](const core::BackgroundTasks::Ticket&) { ::close(fd); })) ::close(fd);
}

constexpr std::size_t kCopyChunk = 128 * 1024;

// Writes all of data, retrying short writes and interrupted calls.
bool WriteAll(int fd, const char* data, std::size_t n, int& err) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

int OpenRetry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// mkdir -p with 0755; an existing folder is success, anything else in the way is ENOTDIR.
// On failure, failed names the path whose creation failed.
int MakeDirAll(const std::string& path, std::string& failed) {
  failed = path;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  }
  // Parent first: strip trailing separators, then the last element.
  std::size_t i = path.size();
  while (i > 0 && path[i - 1] == '/') --i;
  std::size_t j = i;
  while (j > 0 && path[j - 1] != '/') --j;
  if (j > 1) {
    int perr = MakeDirAll(path.substr(0, j - 1), failed);
    if (perr != 0) return perr;
    failed = path;
  }
  if (::mkdir(path.c_str(), 0755) != 0) {
    int err = errno;
    // Lost a race with another creator, or "a/b/." style paths.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return err;
  }
  return 0;
}

// Opens path for reading without waiting on a pipe or device. Folders open too; their reads
// then fail with the system's own "is a directory".
Result<UniqueFd> OpenRegular(const std::string& path) { return OpenRegularForReading(path, Folders::Open); }

// Whether this process may write the existing file st describes. Root passes every permission
// check, so for root a file without any write bit counts as deliberately read-only.
int FileWriteError(const std::string& path, const struct stat& st) {
  if (::geteuid() == 0 && (st.st_mode & 0222) == 0) return EACCES;
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return errno;
  return 0;
}

bool SameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool FolderWritable(const std::string& dir) {
  return ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string BaseName(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// path with its last element replaced by name, the folder text kept as it was.
std::string Sibling(const std::string& path, const std::string& name) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? name : path.substr(0, slash + 1) + name;
}

// "a.mp3" -> "a-<n>.mp3"; a name without an extension (or only a leading dot) gets "-<n>".
std::string NumberedName(const std::string& path, int n) {
  std::string base = BaseName(path);
  std::size_t dot = base.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return Sibling(path, fmt::format("{}-{}", base, n));
  return Sibling(path, fmt::format("{}-{}{}", base.substr(0, dot), n, base.substr(dot)));
}

// Names of this process's temporary files still being written.
std::mutex& LiveTempsMutex() {
  static std::mutex m;
  return m;
}
std::set<std::string>& LiveTemps() {
  static std::set<std::string> names;
  return names;
}

std::string TempPrefix(const std::string& target) { return "." + BaseName(target) + ".tmp-"; }

uint64_t RandomPart() {
  thread_local std::mt19937_64 rng([] {
    std::random_device rd;
    return (static_cast<uint64_t>(rd()) << 32) ^ rd() ^
           static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }());
  return rng();
}

// Tells the texts of one save apart: which old text a copy holds and which new text the save
// was writing. Not a checksum against tampering; its value is part of copies' names, so it
// must stay the same across builds.
uint64_t TextHash(std::string_view text) {
  constexpr uint64_t kMul = 0x9e3779b97f4a7c15ull;
  uint64_t h = 0xcbf29ce484222325ull ^ (text.size() * kMul);
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  }
  for (; i < text.size(); ++i) {
    h = (h ^ static_cast<unsigned char>(text[i])) * kMul;
    h ^= h >> 29;
  }
  return h ^ (h >> 32);
}

bool PWriteAll(int fd, std::string_view data, int& err) {
  off_t offset = 0;
  while (!data.empty()) {
    ssize_t w = ::pwrite(fd, data.data(), data.size(), offset);
    if (w < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(w));
    offset += w;
  }
  return true;
}

// Sets aside the blocks a file of size bytes needs, without changing its length, so that
// writing that much later cannot run out of room. 0, or the reason it cannot be done.
int ReserveRoom(int fd, off_t size) {
  if (size == 0) return 0;
#if defined(__linux__)
  int r;
  do r = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size); while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : errno;
#elif defined(__APPLE__)
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  if (size <= st.st_size) return 0;  // overwriting allocated blocks needs no new ones here
  fstore_t store = {F_ALLOCATEALL, F_PEOFPOSMODE, 0, size - st.st_size, 0};
  return ::fcntl(fd, F_PREALLOCATE, &store) == -1 ? errno : 0;
#else
  (void)fd;
  return EOPNOTSUPP;
#endif
}

// Makes the names in dir durable (a rename, a new or a removed file). 0, or the reason.
int SyncFolder(const std::string& dir) {
  UniqueFd d(OpenRetry(dir.c_str(), O_RDONLY | O_DIRECTORY));
  if (!d) return errno;
  return ::fsync(d.get()) == 0 ? 0 : errno;
}

// The same after a rename that already replaced target: the save stands, so a folder that
// cannot be synced is only said.
void SyncFolderAfterRename(const std::string& target) {
  const std::string dir = DirPath(target);
  if (int e = SyncFolder(dir); e != 0) {
    logger::Warn("Could not sync the folder after replacing a file", "filePath", target, "error",
                 OsError("sync", dir, e));
  }
}

// Gives a file made to stand for another (a replacement, a copy) that one's owner and mode.
// The owner first: changing it can clear the set-id bits that the mode then restores. 0, or
// the reason with what failed ("chown" or "chmod"). With ownerMayStay, an owner that only a
// privileged process may give is no failure: the file stays ours, in that one's group where we
// belong to it.
int TakeOwnerAndMode(int fd, const struct stat& of, unsigned modeMask, std::string_view& failed,
                     bool ownerMayStay = false) {
  if (of.st_uid != ::geteuid() || of.st_gid != ::getegid()) {
    if (::fchown(fd, of.st_uid, of.st_gid) != 0) {
      const int err = errno;
      if (!ownerMayStay || err != EPERM) {
        failed = "chown";
        return err;
      }
      (void)::fchown(fd, static_cast<uid_t>(-1), of.st_gid);
    }
  }
  if (::fchmod(fd, of.st_mode & modeMask) != 0) {
    failed = "chmod";
    return errno;
  }
  return 0;
}

// The end of the name of the file beside a copy that holds the text its save was writing.
constexpr std::string_view kNextSuffix = ".next";

// The text a save writes over old, as what it adds to it: "<p> <q>\n", then next without the p
// bytes it begins with and the q bytes it ends with that old shares. A change in one place of
// a large file keeps little.
std::string NextText(std::string_view old, std::string_view next) {
  const std::size_t n = std::min(old.size(), next.size());
  const std::size_t p = static_cast<std::size_t>(
      std::mismatch(old.begin(), old.begin() + static_cast<std::ptrdiff_t>(n), next.begin()).first - old.begin());
  const std::size_t q = static_cast<std::size_t>(
      std::mismatch(old.rbegin(), old.rbegin() + static_cast<std::ptrdiff_t>(n - p), next.rbegin()).first -
      old.rbegin());
  return fmt::format("{} {}\n", p, q) + std::string(next.substr(p, next.size() - p - q));
}

// Where the copies of in-place saves of target go: beside it, or in the state folder, where
// the file's device and inode tell the copies of two files of the same name apart.
std::string CopyPrefixBeside(const std::string& target) { return Sibling(target, "." + BaseName(target) + ".prev-"); }
std::string CopyPrefixInState(const std::string& stateDir, const std::string& target, const struct stat& st) {
  return JoinPath({stateDir, fmt::format("{}-{:x}-{:x}.prev-", BaseName(target), static_cast<uint64_t>(st.st_dev),
                                         static_cast<uint64_t>(st.st_ino))});
}
// The end of a copy's name: the hashes of the text it holds and of the text being written.
std::string CopySuffix(uint64_t oldHash, uint64_t newHash) { return fmt::format("-{:016x}-{:016x}", oldHash, newHash); }

// What an in-place save keeps until its new text is whole: a copy of the old text, and beside
// it (its name and kNextSuffix) the text being written, by which a later load tells a file
// that the interrupted save left from one changed since. Both are removed when it goes.
struct SaveCopy {
  std::unique_ptr<TempFile> next;
  std::unique_ptr<TempFile> copy;  // declared last, so removed first
  void Keep() {
    copy->Keep();
    next->Keep();
  }
};

// The whole old text, synced with its name, before anything of target changes. A copy that
// cannot be made whole is removed, so its error names the file and the folder instead.
Result<SaveCopy> KeepCopy(const std::string& filePath, const std::string& target, const struct stat& st,
                          std::string_view text, std::string_view next, const std::string& suffix) {
  std::string prefix;
  if (FolderWritable(DirPath(target))) {
    prefix = CopyPrefixBeside(target);
  } else {
    auto state = StateDir(kAppName);
    if (!state) return Fail(fmt::format("keep a copy of {}: {}", target, state.error().message()));
    std::string failed;
    if (int e = MakeDirAll(*state, failed); e != 0) return std::unexpected(OsError("mkdir", failed, e));
    prefix = CopyPrefixInState(*state, target, st);
  }
  auto failCopy = [&](int err) {
    return std::unexpected(OsError("keep a copy of", fmt::format("{} in {}", filePath, DirPath(prefix)), err));
  };
  SaveCopy kept;
  auto copy = TempFile::CreateNamed(prefix, suffix, st.st_mode & 0666);
  if (!copy) return failCopy(copy.error().sys_errno());
  kept.copy = std::move(*copy);
  auto nextFile = TempFile::CreateAt(kept.copy->Path() + std::string(kNextSuffix), st.st_mode & 0666);
  if (!nextFile) return failCopy(nextFile.error().sys_errno());
  kept.next = std::move(*nextFile);
  // Readable by whoever could read the file, as the file itself; a copy that cannot be given
  // the file's owner or mode still serves. Another user's file saved by a member of its group
  // gives its copies our owner at every save, which is not worth a word.
  for (TempFile* f : {kept.copy.get(), kept.next.get()}) {
    std::string_view what;
    if (int e = TakeOwnerAndMode(f->Fd(), st, 0666, what, true); e != 0) {
      logger::Warn("The copy kept during a save could not be given the file's owner or mode", "filePath", filePath,
                   "copyPath", f->Path(), "error", OsError(what, f->Path(), e));
    }
  }
  // The text being written first, and on disk before the copy: a whole copy then always has
  // it whole beside it, after a power cut too (the file is not touched before both are synced).
  int err = 0;
  const std::string nextText = NextText(text, next);
  if (!WriteAll(kept.next->Fd(), nextText.data(), nextText.size(), err)) return failCopy(err);
  if (::fsync(kept.next->Fd()) != 0) return failCopy(errno);
  if (!WriteAll(kept.copy->Fd(), text.data(), text.size(), err)) return failCopy(err);
  if (::fsync(kept.copy->Fd()) != 0) return failCopy(errno);
  (void)SyncFolder(DirPath(kept.copy->Path()));
  return kept;
}

// Rewrites the regular file target (reached as filePath) without replacing it, for the files a
// rename would change. Nothing of it changes until a copy of its text is whole and the room for
// the new text is set aside; from then on a failure or a kill leaves that copy.
Status OverwriteKeepingCopy(const std::string& filePath, const std::string& target, std::string_view content) {
  RemoveStaleTempFiles(target);
  UniqueFd out(OpenRetry(target.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK));
  if (!out) return std::unexpected(OsError("open", filePath, errno));
  const int fd = out.get();
  if (int fl = ::fcntl(fd, F_GETFL); fl >= 0) (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::unexpected(OsError("stat", filePath, errno));
  auto oldText = ReadToEnd(fd, filePath);
  if (!oldText) return std::unexpected(std::move(oldText.error()));
  QUENLARK_ASSIGN_OR_RETURN(SaveCopy copy, KeepCopy(filePath, target, st, *oldText, content,
                                                    CopySuffix(TextHash(*oldText), TextHash(content))));
  if (int e = ReserveRoom(fd, static_cast<off_t>(content.size())); e != 0) {
    return std::unexpected(OsError("fallocate", filePath, e));
  }
  int err = 0;
  bool ok = PWriteAll(fd, content, err);
  // Cut the old text off only once the new one is written.
  if (ok && (::ftruncate(fd, static_cast<off_t>(content.size())) != 0 || ::fsync(fd) != 0)) ok = false, err = errno;
  if (ok) {
    if (int closeErr = out.Close(); closeErr != 0) ok = false, err = closeErr;
  } else {
    // Best effort: the old text fits in the blocks it had, so this seldom fails where the new
    // text did. The copy stays either way; the next save removes it when the file matches it.
    int ignored = 0;
    if (PWriteAll(fd, *oldText, ignored) && ::ftruncate(fd, st.st_size) == 0) (void)::fsync(fd);
  }
  if (!ok) {
    const std::string copyPath = copy.copy->Path();
    copy.Keep();
    logger::Error("Kept the previous text of a failed save", "filePath", filePath, "copyPath", copyPath);
    Error cause = OsError("write", filePath, err);
    std::string message = fmt::format("{} (the previous text is kept in {})", cause.message(), copyPath);
    return std::unexpected(Error(std::move(message), std::move(cause)));
  }
  return {};  // the copy goes now that the new text is whole and synced
}

// Calls settle(path, rest, fd) for each file in dir named "<prefix><pid>-<rest>" whose writer
// is gone, with the file open (for reading where allowed) and locked, still under that name.
// folder is dir's text as names are joined to it ("" or ending in "/"). A writer holds its
// file's lock while it writes, so a file whose lock is free is a leftover, whichever process
// has the number in its name now (numbers come round again, after a restart above all); one
// just made and not yet locked is made again by its writer when it finds it gone.
template <typename Settle>
void ForEachLeftover(const std::string& dir, const std::string& folder, const std::string& prefix, Settle&& settle) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  const pid_t self = ::getpid();
  while (dirent* ent = ::readdir(d)) {
    std::string_view name(ent->d_name);
    if (!name.starts_with(prefix)) continue;
    std::string_view rest = name.substr(prefix.size());
    long long pid = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (ec != std::errc() || end == rest.data() || end == rest.data() + rest.size() || *end != '-' || pid <= 0) continue;
    if (pid == self) {
      // Where flock stands on per-process locks (some network file systems), our own still
      // conflict with nothing of ours.
      std::lock_guard lock(LiveTempsMutex());
      if (LiveTemps().count(std::string(name)) != 0) continue;
    }
    std::string path = folder + std::string(name);
    // A temporary file takes its target's mode, which may not allow reading.
    UniqueFd heldFd(OpenRetry(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    if (!heldFd && errno == EACCES) heldFd.reset(OpenRetry(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK));
    if (!heldFd) continue;
    const int fd = heldFd.get();
    struct stat held, now;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
        ::lstat(path.c_str(), &now) == 0 && now.st_ino == held.st_ino && now.st_dev == held.st_dev) {
      settle(path, rest, fd, held);
    }
  }
  ::closedir(d);
}

void RemoveLeftover(const std::string& path, const struct stat& held) {
  if (::unlink(path.c_str()) == 0) {
    logger::Info("Removed stale temporary file", "path", path, "size", static_cast<int64_t>(held.st_size));
  }
}

// Puts text back into file in place, so that its links stay, and syncs it.
Status RestoreInPlace(const std::string& file, std::string_view text) {
  UniqueFd out(OpenRetry(file.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK));
  if (!out) return std::unexpected(OsError("open", file, errno));
  const int fd = out.get();
  // The torn text already holds at least the old text's blocks; this only helps where
  // overwriting needs new ones.
  (void)ReserveRoom(fd, static_cast<off_t>(text.size()));
  int err = 0;
  if (!PWriteAll(fd, text, err)) return std::unexpected(OsError("write", file, err));
  if (::ftruncate(fd, static_cast<off_t>(text.size())) != 0) return std::unexpected(OsError("truncate", file, errno));
  if (::fsync(fd) != 0) return std::unexpected(OsError("sync", file, errno));
  if (int e = out.Close(); e != 0) return std::unexpected(OsError("close", file, e));
  return {};
}

// What is done with a copy whose file holds neither the copy's text nor the one being written.
enum class TornFile {
  Keep,     // a Warn record names the copy, which stays
  Restore,  // the file gets the copy's text back and the copy goes
  Report,   // nothing is changed, nothing removed; a Warn record says a repair is pending
};

// The file a save of target writes: what a symbolic link at target points to, else target.
std::string SavedFile(const std::string& target) {
  struct stat lst;
  if (::lstat(target.c_str(), &lst) != 0 || !S_ISLNK(lst.st_mode)) return target;
  char resolved[PATH_MAX];
  return ::realpath(target.c_str(), resolved) != nullptr ? std::string(resolved) : target;
}

// Whether dir holds an entry whose name begins with one of the prefixes; one pass, nothing opened.
bool HasEntryStartingWith(const std::string& dir, std::initializer_list<std::string_view> prefixes) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  bool found = false;
  while (dirent* ent = ::readdir(d)) {
    std::string_view name(ent->d_name);
    for (std::string_view p : prefixes) found = found || name.starts_with(p);
    if (found) break;
  }
  ::closedir(d);
  return found;
}

// Whether text can be what an in-place save of next over old left when it was cut short: every
// byte is the old text's or the new one's at its place (the overwrite, a failed save putting
// the old text back, or a restore from the copy, each cut off anywhere, or pages of either
// lost to a power cut), and its length lies between theirs. A file changed by anything else
// (an edit by hand) is, but for a freak, not of that form.
bool LeftBySave(std::string_view text, std::string_view old, std::string_view next) {
  if (text.size() < std::min(old.size(), next.size()) || text.size() > std::max(old.size(), next.size())) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!(i < old.size() && text[i] == old[i]) && !(i < next.size() && text[i] == next[i])) return false;
  }
  return true;
}

// The text a save of old was writing, from what NextText kept beside its copy, when it is whole.
std::optional<std::string> ReadNextText(const std::string& path, std::string_view old, uint64_t hash) {
  UniqueFd in(OpenRetry(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
  if (!in) return std::nullopt;
  auto kept = ReadToEnd(in.get(), path);
  if (!kept) return std::nullopt;
  std::size_t p = 0, q = 0;
  const char* at = kept->data();
  const char* end = at + kept->size();
  auto r = std::from_chars(at, end, p);
  if (r.ec != std::errc() || r.ptr == end || *r.ptr != ' ') return std::nullopt;
  r = std::from_chars(r.ptr + 1, end, q);
  if (r.ec != std::errc() || r.ptr == end || *r.ptr != '\n' || p > old.size() || q > old.size() - p) {
    return std::nullopt;
  }
  std::string text(old.substr(0, p));
  text.append(r.ptr + 1, end);
  text.append(old.substr(old.size() - q));
  if (TextHash(text) != hash) return std::nullopt;
  return text;
}

// What SettleSaveCopies found.
struct Settled {
  bool torn = false;                // a file that a killed save left torn
  std::optional<std::string> kept;  // the first copy that stays beside the file, for its reader to name
};

// The copies that killed in-place saves of target left, beside it and in the state folder.
// Returns what it found, or the error of a restore that failed. besideToo: false where the
// folder of the file is known to hold no copy.
Result<Settled> SettleSaveCopies(const std::string& target, TornFile torn, bool besideToo = true) {
  const std::string file = SavedFile(target);
  struct stat st;
  // Without the file, a copy is all there is.
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Settled{};
  std::optional<Result<std::string>> current;  // the file's text, read once when needed
  Settled found;
  bool restored = false;
  std::optional<Error> failed;
  auto settle = [&](const std::string& path, std::string_view rest, int fd, const struct stat& held) {
    const bool report = torn == TornFile::Report;
    if (rest.ends_with(kNextSuffix)) {
      // The text a save was writing goes with its copy; alone, it is worthless.
      if (!report && !Exists(path.substr(0, path.size() - kNextSuffix.size()))) RemoveLeftover(path, held);
      return;
    }
    // rest: "<pid>-<random>-<hash of the copy's text>-<hash of the text being written>"
    uint64_t oldHash = 0, newHash = 0;
    if (rest.size() < 34 || rest[rest.size() - 34] != '-' || rest[rest.size() - 17] != '-') return;
    const char* a = rest.data() + rest.size() - 33;
    const char* b = rest.data() + rest.size() - 16;
    if (std::from_chars(a, a + 16, oldHash, 16).ptr != a + 16 || std::from_chars(b, b + 16, newHash, 16).ptr != b + 16) {
      return;
    }
    auto copyText = ReadToEnd(fd, path);
    if (!copyText) return;
    const std::string nextPath = path + std::string(kNextSuffix);
    auto drop = [&] {
      if (report) return;
      RemoveLeftover(path, held);
      ::unlink(nextPath.c_str());
    };
    // Killed while the copy was written: the file was not touched yet.
    if (TextHash(*copyText) != oldHash) return drop();
    if (!current) {
      UniqueFd in(OpenRetry(file.c_str(), O_RDONLY | O_NONBLOCK));
      current = in ? ReadToEnd(in.get(), file) : Result<std::string>(std::unexpected(OsError("open", file, errno)));
    }
    if (*current && (**current == *copyText || TextHash(**current) == newHash)) return drop();
    const std::optional<std::string> next = *current ? ReadNextText(nextPath, *copyText, newHash) : std::nullopt;
    if (!found.kept) found.kept = path;  // kept, unless it is restored below
    if (next && !LeftBySave(**current, *copyText, *next)) {
      // Changed since the save was cut short (put right by hand, say): the file is kept as it
      // is, and so is the copy, which may still be wanted.
      logger::Warn("Kept the file, which changed after an interrupted save, and the copy of its previous text",
                   "filePath", file, "copyPath", path);
      return;
    }
    if (!next) {
      // Without the new text (a copy of an earlier version, a .next that a power cut left
      // short, or a file that cannot be read) a torn file cannot be told from one changed
      // since: only a person can choose.
      logger::Warn("Kept the previous text of an unfinished save", "filePath", file, "copyPath", path);
      return;
    }
    found.torn = true;
    // One restore at most: a second copy (left by writers that took no lock) may hold a text
    // as old as the first, and only a person can choose between them.
    const TornFile what = torn == TornFile::Restore && (restored || failed) ? TornFile::Keep : torn;
    switch (what) {
      case TornFile::Keep:
        logger::Warn("Kept the previous text of an unfinished save", "filePath", file, "copyPath", path);
        return;
      case TornFile::Report:
        logger::Warn("An interrupted save left the file damaged; the next start or change restores it from its copy",
                     "filePath", file, "copyPath", path);
        return;
      case TornFile::Restore:
        if (auto ok = RestoreInPlace(file, *copyText); !ok) {
          failed = Error(fmt::format("restore {} from {}: {}", file, path, ok.error().message()), ok.error());
          logger::Error("Failed to restore the file from the copy of an interrupted save", "filePath", file,
                        "copyPath", path, "error", *failed);
          return;
        }
        if (::unlink(path.c_str()) == 0) {
          ::unlink(nextPath.c_str());
          (void)SyncFolder(DirPath(path));
        }
        logger::Warn("Restored the file from the copy of an interrupted save", "filePath", file, "copyPath", path);
        if (found.kept == path) found.kept.reset();
        current = std::move(*copyText);
        restored = true;
        return;
    }
  };
  const std::string beside = CopyPrefixBeside(file);
  const std::size_t slash = beside.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : beside.substr(0, slash + 1);
  if (besideToo) ForEachLeftover(DirPath(file), folder, BaseName(beside), settle);
  if (auto state = StateDir(kAppName)) {
    const std::string inState = CopyPrefixInState(*state, file, st);
    ForEachLeftover(*state, *state + "/", BaseName(inState), settle);
  }
  if (failed) return std::unexpected(std::move(*failed));
  return found;
}

// Reads src from offset 0 (without moving it) and compares it with the file at path.
bool SameContent(int src, const std::string& path) {
  UniqueFd otherFd(OpenRetry(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
  if (!otherFd) return false;
  const int other = otherFd.get();
  std::unique_ptr<char[]> a(new char[kCopyChunk]), b(new char[kCopyChunk]);
  off_t offset = 0;
  bool same = false;
  for (;;) {
    ssize_t ra = ::pread(src, a.get(), kCopyChunk, offset);
    if (ra < 0 && errno == EINTR) continue;
    if (ra < 0) break;
    std::size_t got = 0;
    while (got < static_cast<std::size_t>(ra)) {
      ssize_t rb = ::pread(other, b.get() + got, static_cast<std::size_t>(ra) - got, offset + static_cast<off_t>(got));
      if (rb < 0 && errno == EINTR) continue;
      if (rb <= 0) break;
      got += static_cast<std::size_t>(rb);
    }
    if (got != static_cast<std::size_t>(ra) || std::memcmp(a.get(), b.get(), got) != 0) break;
    if (ra == 0) {
      char extra;
      ssize_t rb;
      do rb = ::pread(other, &extra, 1, offset); while (rb < 0 && errno == EINTR);
      same = rb == 0;
      break;
    }
    offset += ra;
  }
  return same;
}

// Streams src into dst. On failure returns the error, naming the side that failed.
std::optional<Error> CopyBytes(int src, int dst, const std::string& srcPath, const std::string& dstPath) {
  std::unique_ptr<char[]> buf(new char[kCopyChunk]);
  for (;;) {
    ssize_t r = ::read(src, buf.get(), kCopyChunk);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return OsError("read", srcPath, errno);
    if (r == 0) return std::nullopt;
    if (int we = 0; !WriteAll(dst, buf.get(), static_cast<std::size_t>(r), we)) {
      return OsError("write", dstPath, we);
    }
  }
}

// The first steps of both copies: the source opened for reading and the destination's folder
// chain made, each failure logged as the copy reports it.
Result<UniqueFd> BeginCopy(const std::string& originalPath, const std::string& destPath) {
  logger::Debug("Copying file", "originalPath", originalPath, "destPath", destPath);
  auto src = OpenRegular(originalPath);
  if (!src) {
    logger::Error("Failed to open source file", "originalPath", originalPath, "error", src.error());
    return src;
  }
  std::string destDir = DirPath(destPath);
  logger::Debug("Creating destination directory", "destDir", destDir);
  std::string failed;
  if (int e = MakeDirAll(destDir, failed); e != 0) {
    Error err = OsError("mkdir", failed, e);
    logger::Error("Failed to create destination directory", "destDir", destDir, "error", err);
    return std::unexpected(err);
  }
  return src;
}

class fileSystem final : public FileSystemInterface {
 public:
  Status CopyFileFromURI(const std::string& originalPath, const std::string& destPath) override;
  Result<std::string> CopyFileToFreeName(const std::string& originalPath, const std::string& destPath) override;
  Status CreateDirectory(const std::string& dirPath) override;
  Status DeleteItem(const std::string& path, bool isDir) override;
  Result<std::string> FileContent(const std::string& filePath) override;
  bool FileExists(const std::string& filePath) override;
  Result<int64_t> GetFileSize(const std::string& filePath) override;
  std::pair<std::string, bool> GetParentPath(const std::string& currentPath,
                                             const std::string& rootPath) override;
  Result<std::vector<DirectoryItem>> ListDirectory(const std::string& dirPath) override;
  Result<std::unique_ptr<File>> OpenFile(const std::string& filePath) override;
  Status RenameItem(const std::string& oldPath, const std::string& newPath) override;
  Status WriteFile(const std::string& filePath, std::string_view content) override;
};

Result<std::string> fileSystem::FileContent(const std::string& filePath) {
  logger::Debug("Reading file content", "filePath", filePath);
  auto fd = OpenRegular(filePath);
  if (!fd) {
    logger::Error("Failed to open file", "filePath", filePath, "error", fd.error());
    return std::unexpected(std::move(fd.error()));
  }
  auto content = ReadToEnd(fd->get(), filePath);
  if (!content) {
    fd->reset();
    logger::Error("Failed to read file content", "filePath", filePath, "error", content.error());
    return content;
  }
  fd->reset();
  logger::Debug("File content read successfully", "filePath", filePath, "contentLength",
                content->size());
  return content;
}

bool fileSystem::FileExists(const std::string& filePath) {
  struct stat st;
  bool exists = true;
  if (::stat(filePath.c_str(), &st) != 0 && errno == ENOENT) exists = false;
  logger::Debug("Checked file existence", "filePath", filePath, "exists", exists);
  return exists;
}

Status fileSystem::WriteFile(const std::string& filePath, std::string_view content) {
  logger::Debug("Writing file", "filePath", filePath, "contentLength", content.size());
  auto fail = [&](Error err) -> Status {
    logger::Error("Failed to write file", "filePath", filePath, "error", err);
    return std::unexpected(std::move(err));
  };

  std::string target = filePath;  // what a symbolic link at filePath points to, once known
  // Written in place where a rename cannot stand in: through a dangling link (which creates its
  // target), into something that is not a plain file (a device or a pipe), and where replacing
  // the file would change what it is. A pipe without a reader fails instead of waiting.
  auto writeInPlace = [&](bool regular) -> Status {
    if (regular) {
      if (auto st = OverwriteKeepingCopy(filePath, target, content); !st) return fail(std::move(st.error()));
      logger::Debug("File written successfully", "filePath", filePath);
      return {};
    }
    UniqueFd out(OpenRetry(filePath.c_str(), O_WRONLY | O_NONBLOCK | O_CREAT | O_TRUNC, 0644));
    if (!out) return fail(OsError("open", filePath, errno));
    const int fd = out.get();
    if (int fl = ::fcntl(fd, F_GETFL); fl >= 0) (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    int err = 0;
    bool ok = WriteAll(fd, content.data(), content.size(), err);
    if (int closeErr = out.Close(); closeErr != 0 && ok) ok = false, err = closeErr;
    if (!ok) return fail(OsError("write", filePath, err));
    logger::Debug("File written successfully", "filePath", filePath);
    return {};
  };

  // Replace what a symbolic link points to, not the link itself.
  struct stat lst;
  if (::lstat(filePath.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(filePath.c_str(), resolved) == nullptr) return writeInPlace(false);
    target = resolved;
  }

  struct stat old;
  bool existed = ::stat(target.c_str(), &old) == 0;
  if (existed && S_ISDIR(old.st_mode)) return fail(OsError("open", filePath, EISDIR));
  if (existed && !S_ISREG(old.st_mode)) return writeInPlace(false);
  if (existed) {
    if (int e = FileWriteError(target, old); e != 0) return fail(OsError("open", filePath, e));
    const char* reason = nullptr;
    if (old.st_nlink > 1) {
      reason = "the file has other links";
    } else if (!FolderWritable(DirPath(target))) {
      reason = "the folder is not writable";
    }
    if (reason != nullptr) {
      logger::Warn("Writing file in place", "filePath", filePath, "reason", reason);
      return writeInPlace(true);
    }
  }

  RemoveStaleTempFiles(target);
  // 0644 here lets the umask apply to new files, as a plain create would.
  auto temp = TempFile::Create(target, 0644);
  if (!temp) return fail(OsError("open", filePath, temp.error().sys_errno()));
  int fd = (*temp)->Fd();
  if (existed) {
    std::string_view what;
    if (int e = TakeOwnerAndMode(fd, old, 07777, what); e != 0) {
      temp->reset();
      logger::Warn("Writing file in place", "filePath", filePath, "reason",
                   what == "chown" ? "the owner cannot be kept" : "the mode cannot be kept", "error",
                   OsError(what, target, e));
      return writeInPlace(true);
    }
  }
  int err = 0;
  if (!WriteAll(fd, content.data(), content.size(), err)) return fail(OsError("write", filePath, err));
  // Dropping a large file's cached pages is most of what replacing it costs. Holding the old
  // file open moves that work from the rename to a close on a short-lived thread.
  UniqueFd replaced;
  if (existed && old.st_size >= kBackgroundReleaseSize) {
    replaced.reset(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  }
  if (auto st = (*temp)->Commit(target); !st) {
    // The sync or the rename that failed, said of the path the caller gave.
    const Error& e = st.error();
    return fail(OsError(e.op(), filePath, e.sys_errno()));
  }
  if (replaced) CloseInBackground(replaced.release());
  logger::Debug("File written successfully", "filePath", filePath);
  return {};
}

Status fileSystem::CreateDirectory(const std::string& dirPath) {
  logger::Debug("Creating directory", "dirPath", dirPath);
  std::string failed;
  int err = MakeDirAll(dirPath, failed);
  if (err != 0) {
    Error e = OsError("mkdir", failed, err);
    logger::Error("Failed to create directory", "dirPath", dirPath, "error", e);
    return std::unexpected(e);
  }
  logger::Debug("Directory created successfully", "dirPath", dirPath);
  return {};
}

Result<std::unique_ptr<File>> fileSystem::OpenFile(const std::string& filePath) {
  logger::Debug("Opening file", "filePath", filePath);
  auto fd = OpenRegular(filePath);
  if (!fd) {
    logger::Error("Failed to open file", "filePath", filePath, "error", fd.error());
    return std::unexpected(std::move(fd.error()));
  }
  logger::Debug("File opened successfully", "filePath", filePath);
  return std::make_unique<File>(std::move(*fd), filePath);
}

Result<int64_t> fileSystem::GetFileSize(const std::string& filePath) {
  logger::Debug("Getting file size", "filePath", filePath);
  // Without O_NONBLOCK, opening a pipe would wait for a writer.
  UniqueFd fd(OpenRetry(filePath.c_str(), O_RDONLY | O_NONBLOCK));
  if (!fd) {
    Error err = OsError("open", filePath, errno);
    logger::Error("Failed to open file for size", "filePath", filePath, "error", err);
    return std::unexpected(err);
  }
  auto size = FdSize(fd.get(), filePath);
  fd.reset();
  if (!size) {
    logger::Error("Failed to stat file", "filePath", filePath, "error", size.error());
    return size;
  }
  logger::Debug("File size retrieved", "filePath", filePath, "size", *size);
  return size;
}

Result<std::vector<DirectoryItem>> fileSystem::ListDirectory(const std::string& dirPath) {
  logger::Debug("Listing directory", "dirPath", dirPath);
  DIR* dir = ::opendir(dirPath.c_str());
  if (dir == nullptr) {
    Error err = OsError("open", dirPath, errno);
    logger::Error("Failed to read directory", "dirPath", dirPath, "error", err);
    return std::unexpected(err);
  }
  std::vector<DirectoryItem> items;
  for (;;) {
    errno = 0;
    dirent* ent = ::readdir(dir);
    if (ent == nullptr) {
      if (errno != 0) {
        Error err = OsError("readdirent", dirPath, errno);
        ::closedir(dir);
        logger::Error("Failed to read directory", "dirPath", dirPath, "error", err);
        return std::unexpected(err);
      }
      break;
    }
    std::string_view name(ent->d_name);
    if (name == "." || name == "..") continue;
    bool isDir = false;
    if (ent->d_type == DT_DIR) {
      isDir = true;
    } else if (ent->d_type == DT_UNKNOWN) {
      struct stat st;
      std::string full = dirPath + "/" + std::string(name);
      isDir = ::lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    items.push_back(DirectoryItem{std::string(name), isDir});
  }
  ::closedir(dir);
  std::sort(items.begin(), items.end(),
            [](const DirectoryItem& a, const DirectoryItem& b) { return a.Name < b.Name; });
  logger::Debug("Directory listed successfully", "dirPath", dirPath, "itemsCount", items.size());
  return items;
}

Status fileSystem::DeleteItem(const std::string& path, bool isDir) {
  logger::Debug("Deleting item", "path", path, "isDir", isDir);
  Error err;
  bool failed = false;
  if (isDir) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) {
      failed = true;
      err = OsError("unlinkat", path, ec.value());
    }
  } else if (::unlink(path.c_str()) != 0) {
    int unlinkErr = errno;
    if (::rmdir(path.c_str()) != 0) {
      int rmdirErr = errno;
      failed = true;
      // rmdir of a non-folder says ENOTDIR, so then unlink's reason is the real one.
      err = OsError("remove", path, rmdirErr == ENOTDIR ? unlinkErr : rmdirErr);
    }
  }
  if (failed) {
    logger::Error("Failed to delete item", "path", path, "isDir", isDir, "error", err);
    return std::unexpected(err);
  }
  logger::Debug("Item deleted successfully", "path", path, "isDir", isDir);
  return {};
}

Status fileSystem::RenameItem(const std::string& oldPath, const std::string& newPath) {
  logger::Debug("Renaming item", "oldPath", oldPath, "newPath", newPath);
  int err = 0;
  struct stat nst;
  if (::lstat(newPath.c_str(), &nst) == 0 && S_ISDIR(nst.st_mode)) {
    // rename(2) would replace an empty folder; a folder at the target is refused instead,
    // unless it is the very entry being renamed.
    struct stat ost;
    if (!(::lstat(oldPath.c_str(), &ost) == 0 && ost.st_dev == nst.st_dev && ost.st_ino == nst.st_ino)) {
      err = EEXIST;
    }
  }
  if (err == 0 && ::rename(oldPath.c_str(), newPath.c_str()) != 0) err = errno;
  if (err != 0) {
    Error e = OsError("rename", oldPath + " " + newPath, err);
    logger::Error("Failed to rename item", "oldPath", oldPath, "newPath", newPath, "error", e);
    return std::unexpected(e);
  }
  logger::Debug("Item renamed successfully", "oldPath", oldPath, "newPath", newPath);
  return {};
}

Status fileSystem::CopyFileFromURI(const std::string& originalPath, const std::string& destPath) {
  auto source = BeginCopy(originalPath, destPath);
  if (!source) return std::unexpected(std::move(source.error()));
  const int src = source->get();
  auto createFailed = [&](Error err) -> Status {
    logger::Error("Failed to create destination file", "destPath", destPath, "error", err);
    return std::unexpected(err);
  };
  struct stat sst, dst;
  bool existed = ::lstat(destPath.c_str(), &dst) == 0;
  if (existed && S_ISREG(dst.st_mode)) {
    // Replacing the destination would destroy a source that is the same file.
    if (::fstat(src, &sst) == 0 && sst.st_dev == dst.st_dev && sst.st_ino == dst.st_ino) {
      logger::Debug("File copied successfully", "originalPath", originalPath, "destPath", destPath);
      return {};
    }
    if (int e = FileWriteError(destPath, dst); e != 0) return createFailed(OsError("open", destPath, e));
  } else if (existed && S_ISDIR(dst.st_mode)) {
    return createFailed(OsError("open", destPath, EISDIR));
  }
  RemoveStaleTempFiles(destPath);
  auto temp = TempFile::Create(destPath, 0666);
  if (!temp) return createFailed(OsError("open", destPath, temp.error().sys_errno()));
  if (existed && S_ISREG(dst.st_mode)) {
    std::string_view what;
    if (int e = TakeOwnerAndMode((*temp)->Fd(), dst, 07777, what); e != 0) {
      logger::Warn("The copy could not be given the owner or mode of the file it replaces", "destPath", destPath,
                   "error", OsError(what, destPath, e));
    }
  }
  std::optional<Error> copyErr = CopyBytes(src, (*temp)->Fd(), originalPath, destPath);
  if (!copyErr) {
    if (auto st = (*temp)->Commit(destPath); !st) copyErr = st.error();
  }
  source->reset();
  if (copyErr) {
    logger::Error("Failed to copy file", "originalPath", originalPath, "destPath", destPath, "error", *copyErr);
    return std::unexpected(*copyErr);
  }
  logger::Debug("File copied successfully", "originalPath", originalPath, "destPath", destPath);
  return {};
}

Result<std::string> fileSystem::CopyFileToFreeName(const std::string& originalPath, const std::string& destPath) {
  auto source = BeginCopy(originalPath, destPath);
  if (!source) return std::unexpected(std::move(source.error()));
  const int src = source->get();
  struct stat sst;
  if (::fstat(src, &sst) != 0) sst = {};
  auto done = [&](const std::string& used, bool copied) -> Result<std::string> {
    source->reset();
    if (used != destPath) logger::Info("Copied under a free name", "destPath", destPath, "usedPath", used);
    logger::Debug(copied ? "File copied successfully" : "Destination already holds the file",
                  "originalPath", originalPath, "destPath", used);
    return used;
  };
  constexpr int kMaxNames = 10000;
  // The first name that is free, or one that already holds these bytes; n counts from there.
  int n = 1;
  auto findName = [&]() -> std::optional<std::string> {
    for (; n <= kMaxNames; ++n) {
      std::string candidate = n == 1 ? destPath : NumberedName(destPath, n);
      struct stat st;
      if (::lstat(candidate.c_str(), &st) != 0) {
        if (errno == ENOENT) return candidate;
        continue;
      }
      if (!S_ISREG(st.st_mode)) continue;
      if ((st.st_dev == sst.st_dev && st.st_ino == sst.st_ino) ||
          (st.st_size == sst.st_size && SameContent(src, candidate))) {
        return candidate;
      }
    }
    return std::nullopt;
  };
  auto failCopy = [&](Error err) -> Result<std::string> {
    logger::Error("Failed to copy file", "originalPath", originalPath, "destPath", destPath, "error", err);
    source->reset();
    return std::unexpected(err);
  };
  std::optional<std::string> name = findName();
  if (!name) return failCopy(OsError("open", destPath, EEXIST));
  if (Exists(*name)) return done(*name, false);

  RemoveStaleTempFiles(destPath);
  auto temp = TempFile::Create(destPath, 0666);
  if (!temp) {
    Error err = OsError("open", destPath, temp.error().sys_errno());
    logger::Error("Failed to create destination file", "destPath", destPath, "error", err);
    return std::unexpected(err);
  }
  if (std::optional<Error> e = CopyBytes(src, (*temp)->Fd(), originalPath, destPath)) return failCopy(*e);
  // Another writer may take the name meanwhile; then the next free one is used.
  for (;;) {
    auto st = (*temp)->CommitNew(*name);
    if (st) return done(*name, true);
    if (st.error().sys_errno() != EEXIST) return failCopy(st.error());
    name = findName();
    if (!name) return failCopy(OsError("open", destPath, EEXIST));
    if (Exists(*name)) return done(*name, false);
  }
}

std::pair<std::string, bool> fileSystem::GetParentPath(const std::string& currentPath,
                                                       const std::string& rootPath) {
  if (currentPath == rootPath) return {"", false};
  std::string parent = DirPath(currentPath);
  std::string absParent = AbsPath(parent);
  std::string absRoot = AbsPath(rootPath);
  if (absParent.starts_with(absRoot)) return {parent, true};
  return {"", false};
}

}  // namespace

Result<std::unique_ptr<TempFile>> TempFile::Create(const std::string& target, unsigned mode) {
  return CreateNamed(Sibling(target, TempPrefix(target)), "", mode);
}

Result<std::unique_ptr<TempFile>> TempFile::CreateNamed(const std::string& pathPrefix, std::string_view suffix,
                                                        unsigned mode) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto made = CreateAt(fmt::format("{}{}-{:016x}{}", pathPrefix, ::getpid(), RandomPart(), suffix), mode);
    if (made || made.error().sys_errno() != EEXIST) return made;
  }
  return std::unexpected(OsError("open", pathPrefix, EEXIST));
}

Result<std::unique_ptr<TempFile>> TempFile::CreateAt(const std::string& path, unsigned mode) {
  std::string name = BaseName(path);
  for (int attempt = 0;; ++attempt) {
    {
      std::lock_guard lock(LiveTempsMutex());
      LiveTemps().insert(name);
    }
    UniqueFd fd(OpenRetry(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, static_cast<mode_t>(mode)));
    if (!fd) {
      int err = errno;
      {
        std::lock_guard lock(LiveTempsMutex());
        LiveTemps().erase(name);
      }
      return std::unexpected(OsError("open", path, err));
    }
    int r;
    do r = ::flock(fd.get(), LOCK_EX); while (r != 0 && errno == EINTR);
    // Until it is locked, a cleaner may take it for a leftover and remove it: then it is made
    // again.
    struct stat held, now;
    if (r != 0 || attempt == 16 ||
        (::fstat(fd.get(), &held) == 0 && ::lstat(path.c_str(), &now) == 0 && SameInode(held, now))) {
      return std::unique_ptr<TempFile>(new TempFile(std::move(fd), path, std::move(name)));
    }
  }
}

TempFile::~TempFile() {
  // Removed while still locked, so no cleaner can mistake it for a leftover.
  if (fd_) ::unlink(path_.c_str());
  Release();
}

void TempFile::Release() {
  fd_.reset();
  std::lock_guard lock(LiveTempsMutex());
  LiveTemps().erase(name_);
}

Status TempFile::Commit(const std::string& target) {
  if (::fsync(fd_.get()) != 0) return std::unexpected(OsError("sync", path_, errno));
  if (::rename(path_.c_str(), target.c_str()) != 0) return std::unexpected(OsError("rename", target, errno));
  Release();
  SyncFolderAfterRename(target);
  return {};
}

Status TempFile::CommitNew(const std::string& target) {
  if (::fsync(fd_.get()) != 0) return std::unexpected(OsError("sync", path_, errno));
  // A hard link never replaces what is there; where the file system has none, a rename after
  // a check stands in.
  if (::link(path_.c_str(), target.c_str()) != 0) {
    int err = errno;
    if (err == EEXIST) return std::unexpected(OsError("link", target, err));
    if (Exists(target)) return std::unexpected(OsError("link", target, EEXIST));
    if (::rename(path_.c_str(), target.c_str()) != 0) return std::unexpected(OsError("rename", target, errno));
    Release();
    SyncFolderAfterRename(target);
    return {};
  }
  ::unlink(path_.c_str());
  Release();
  SyncFolderAfterRename(target);
  return {};
}

namespace {

// The temporary files of TempFile beside target whose writers are gone.
void RemoveStaleTemps(const std::string& target) {
  const std::string prefix = Sibling(target, TempPrefix(target));
  const std::size_t slash = prefix.find_last_of('/');
  ForEachLeftover(DirPath(target), slash == std::string::npos ? "" : prefix.substr(0, slash + 1), TempPrefix(target),
                  [](const std::string& path, std::string_view, int, const struct stat& held) {
                    RemoveLeftover(path, held);
                  });
}

}  // namespace

void RemoveStaleTempFiles(const std::string& target) {
  RemoveStaleTemps(target);
  (void)SettleSaveCopies(target, TornFile::Keep);
}

Result<std::optional<std::string>> RepairInterruptedSave(const std::string& target) {
  // Run at every load: the common case, nothing left beside the file, costs one pass of its folder.
  const std::string file = SavedFile(target);
  const bool beside = HasEntryStartingWith(DirPath(file), {TempPrefix(file), BaseName(CopyPrefixBeside(file))});
  if (beside) RemoveStaleTemps(file);
  auto repaired = SettleSaveCopies(file, TornFile::Restore, beside);
  if (!repaired) return std::unexpected(std::move(repaired.error()));
  return std::move(repaired->kept);
}

std::optional<std::string> ReportInterruptedSave(const std::string& target) {
  auto found = SettleSaveCopies(target, TornFile::Report);
  return found ? std::move(found->kept) : std::nullopt;
}

Error NamingKeptCopy(Error err, const std::optional<std::string>& copy) {
  if (!copy) return err;
  std::string message = fmt::format("{} (a copy of the previous text is kept in {})", err.message(), *copy);
  return Error(std::move(message), std::move(err));
}

Result<std::size_t> File::Read(void* buf, std::size_t n) {
  if (!fd_) return std::unexpected(OsError("read", name_, EBADF));
  return ReadFd(fd_.get(), buf, n, name_);
}

Result<int64_t> File::Seek(int64_t offset, int whence) {
  if (!fd_) return std::unexpected(OsError("seek", name_, EBADF));
  return SeekFd(fd_.get(), offset, whence, name_);
}

Result<int64_t> File::Size() const {
  if (!fd_) return std::unexpected(OsError("stat", name_, EBADF));
  return FdSize(fd_.get(), name_);
}

Status File::Close() {
  if (!fd_) return std::unexpected(OsError("close", name_, EBADF));
  if (int err = fd_.Close(); err != 0) return std::unexpected(OsError("close", name_, err));
  return {};
}

std::unique_ptr<FileSystemInterface> NewFileSystem() {
  logger::Debug("FileSystem initialized");
  return std::make_unique<fileSystem>();
}

std::unique_ptr<FileSystemInterface> newFileSystem() {
  logger::Debug("FileSystem initialized");
  return std::make_unique<fileSystem>();
}

int MakeFolders(const std::string& dir, std::string& failed) { return MakeDirAll(dir, failed); }

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::string out;
  out.reserve(path.size());
  if (rooted) out.push_back('/');
  // Length of out that ".." may not cross (after the root, or after leading ".." elements).
  std::size_t dotdot = out.size();
  std::size_t i = rooted ? 1 : 0;
  const std::size_t n = path.size();
  while (i < n) {
    if (path[i] == '/') {
      ++i;
    } else if (path[i] == '.' && (i + 1 == n || path[i + 1] == '/')) {
      ++i;
    } else if (path[i] == '.' && path[i + 1] == '.' && (i + 2 == n || path[i + 2] == '/')) {
      i += 2;
      if (out.size() > dotdot) {
        std::size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      while (i < n && path[i] != '/') out.push_back(path[i++]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string DirPath(std::string_view path) {
  std::size_t slash = path.find_last_of('/');
  std::string_view dir = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
  return CleanPath(dir);
}

std::string JoinPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (std::string_view e : elements) {
    if (e.empty()) continue;
    if (!joined.empty()) joined.push_back('/');
    joined += e;
  }
  if (joined.empty()) return "";
  return CleanPath(joined);
}

std::string AbsPath(std::string_view path) {
  if (!path.empty() && path[0] == '/') return CleanPath(path);
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return CleanPath(path);
  return JoinPath({buf, path});
}

}  // namespace quenlark::config
