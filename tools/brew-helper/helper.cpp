/*
 * Runs apt-get as the privileged side of brew. run first checks for root, then either installs a
 * setup package read from standard input, or installs, upgrades or removes the packages listed for
 * one name of the fixed formula table. Every apt-get run goes through run_apt, which starts it by
 * absolute path with a fixed environment. Removals are simulated first and refused when apt would
 * take any other package. A setup package is written to a private folder, read back, and checked
 * against the minisign key before apt installs that same file.
 */
#include "helper.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string_view>
#include <vector>

#include "sidecar/brew_table.h"
#include "sidecar/install_minisign.h"

namespace pw::brew_helper {

namespace {

// Largest setup package accepted: 64 MiB. install_setup_package adds room for the 4-byte length
// prefix and a signature of up to 64 KiB on top of it.
constexpr size_t kMaxPackage = 64u << 20;

// A fixed environment: nothing of the caller's reaches apt.
std::vector<std::string> child_env() {
  return {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "DEBIAN_FRONTEND=noninteractive", "LC_ALL=C.UTF-8",
          "HOME=/root"};
}

// Runs apt-get; with `status_to_stdout` its status descriptor (3) is our
// standard output and its own output our standard error. With `capture`
// its standard output is collected instead.
int run_apt(const Settings& s, const std::vector<std::string>& args, bool status_to_stdout, std::string* capture) {
  std::vector<std::string> argv_s{s.apt_get};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env_s = child_env();
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  int pipefd[2] = {-1, -1};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child's standard input is /dev/null in every mode, so apt can never read from the caller.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (capture) {
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return 1;
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  } else if (status_to_stdout) {
    // Order matters: descriptor 3 must take a copy of our standard output before descriptor 1 is
    // replaced by our standard error. Swapped, the APT::Status-Fd=3 lines would land on standard
    // error.
    posix_spawn_file_actions_adddup2(&fa, 1, 3);
    posix_spawn_file_actions_adddup2(&fa, 2, 1);
  }
  pid_t pid;
  int rc = ::posix_spawn(&pid, s.apt_get.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent drops its write end right after the spawn. Only then does the read loop below see
  // end of file once apt exits; otherwise read would block.
  if (pipefd[1] >= 0) ::close(pipefd[1]);
  if (rc != 0) {
    std::fprintf(stderr, "E: cannot start apt-get: %s\n", std::strerror(rc));
    if (pipefd[0] >= 0) ::close(pipefd[0]);
    return 1;
  }
  if (capture) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) capture->append(buf, static_cast<size_t>(n));
    ::close(pipefd[0]);
  }
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  // An apt-get killed by a signal counts as exit code 1.
  return WIFEXITED(st) ? WEXITSTATUS(st) : 1;
}

std::vector<std::string> common_options() {
  // Status lines go to descriptor 3, dpkg gets no pseudo-terminal, and the dpkg lock is awaited
  // for up to 300 seconds. Changed configuration files are resolved without a prompt: defaults
  // where they exist, otherwise the installed file is kept.
  return {"-y", "-q", "-o", "APT::Status-Fd=3", "-o", "Dpkg::Use-Pty=0", "-o", "DPkg::Lock::Timeout=300",
          "-o", "Dpkg::Options::=--force-confdef", "-o", "Dpkg::Options::=--force-confold"};
}

std::vector<std::string> debs_of(const brew::Formula& f) {
  std::vector<std::string> out;
  for (auto d : f.debs)
    if (!d.empty()) out.emplace_back(d);
  return out;
}

// A removal may take only the named packages: simulate it first.
int remove_packages(const Settings& s, const brew::Formula& f) {
  auto debs = debs_of(f);
  std::vector<std::string> sim{"-s", "-q", "remove"};
  sim.insert(sim.end(), debs.begin(), debs.end());
  std::string plan;
  if (int rc = run_apt(s, sim, false, &plan); rc != 0) {
    std::fprintf(stderr, "E: apt-get could not plan the removal of %s\n", std::string(f.name).c_str());
    return rc;
  }
  std::set<std::string> allowed(debs.begin(), debs.end());
  std::vector<std::string> others;
  std::istringstream in(plan);
  std::string line;
  while (std::getline(in, line)) {
    // Only 'Remv ' lines name packages apt would remove. Example: 'Remv libfoo:amd64 [1.2-3]'
    // gives pkg 'libfoo:amd64' and bare 'libfoo', which must be one of the formula's own packages.
    if (line.rfind("Remv ", 0) != 0) continue;
    std::string pkg = line.substr(5, line.find(' ', 5) - 5);
    std::string bare = pkg.substr(0, pkg.find(':'));
    if (!allowed.count(bare)) others.push_back(bare);
  }
  if (!others.empty()) {
    std::string list;
    for (auto& o : others) list += (list.empty() ? "" : ", ") + o;
    std::fprintf(stderr, "E: Removing %s would also remove %s; nothing was removed.\n", std::string(f.name).c_str(),
                 list.c_str());
    return 1;
  }
  auto args = common_options();
  args.push_back("remove");
  args.insert(args.end(), debs.begin(), debs.end());
  return run_apt(s, args, true, nullptr);
}

// Reads until end of file, retrying on EINTR. Returns false on a read error, or as soon as out
// grows past limit, so memory stays within limit plus one buffer.
bool read_all(int fd, std::string& out, size_t limit) {
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > limit) return false;
  }
}

// Standard input: a 4-byte big-endian length, the signature, the package.
int install_setup_package(const Settings& s) {
  std::string input;
  if (!read_all(0, input, kMaxPackage + (1u << 16) + 4) || input.size() < 4) {
    std::fprintf(stderr, "E: the setup package did not arrive\n");
    return 1;
  }
  uint32_t sig_len = 0;
  // Big-endian length: bytes 00 00 01 00 give sig_len 256. A length above 64 KiB, or one claiming
  // more bytes than arrived, is rejected before substr runs.
  for (int i = 0; i < 4; ++i) sig_len = (sig_len << 8) | static_cast<unsigned char>(input[i]);
  if (sig_len > (1u << 16) || input.size() < 4 + sig_len) {
    std::fprintf(stderr, "E: the setup package is malformed\n");
    return 1;
  }
  std::string signature = input.substr(4, sig_len);
  auto key = minisign::parse_public_key(s.public_key);
  if (!key) {
    std::fprintf(stderr, "E: no signing key is configured\n");
    return 1;
  }

  // Our own folder (mkdtemp: 0700, ours), so the copy that is checked is
  // the copy that is installed.
  std::string dir = s.work_base + "/plexiwander-setup.XXXXXX";
  if (!::mkdtemp(dir.data())) {
    std::fprintf(stderr, "E: cannot make a work folder: %s\n", std::strerror(errno));
    return 1;
  }
  std::string path = dir + "/plexiwander-setup.deb";
  int rc = 1;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  bool written = fd >= 0;
  std::string_view rest(input.data() + 4 + sig_len, input.size() - 4 - sig_len);
  while (written && !rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) { written = false; break; }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  // fsync runs before the read-back, so a write error the disk reports late also stops the
  // install.
  if (fd >= 0 && ::fsync(fd) != 0) written = false;
  if (fd >= 0) ::close(fd);
  std::string copy;
  // The signature is checked over the bytes read back from the file rather than over input, and
  // apt is given that file's path.
  int rfd = written ? ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
  if (rfd < 0 || !read_all(rfd, copy, kMaxPackage)) {
    std::fprintf(stderr, "E: cannot keep the setup package\n");
  } else if (auto v = minisign::verify(*key, copy, signature); !v) {
    std::fprintf(stderr, "E: the setup package's signature is not valid: %s\n", v.error().c_str());
  } else {
    auto args = common_options();
    args.insert(args.end(), {"install", "--no-install-recommends", path});
    rc = run_apt(s, args, true, nullptr);
  }
  // Clean-up runs on every outcome once the folder exists: the file and folder are removed whether
  // apt ran, failed or never started.
  if (rfd >= 0) ::close(rfd);
  ::unlink(path.c_str());
  ::rmdir(dir.c_str());
  return rc;
}

int usage() {
  std::fprintf(stderr, "E: usage: brew-helper install|upgrade|remove NAME, or brew-helper setup\n");
  return 2;
}

}  // namespace

int run(int argc, char** argv, const Settings& s) {
  if (s.require_root && ::geteuid() != 0) {
    std::fprintf(stderr, "E: brew-helper must run as root (through pkexec)\n");
    return 1;
  }
  ::umask(022);
  if (argc == 2 && std::string_view(argv[1]) == "setup") return install_setup_package(s);
  if (argc != 3) return usage();
  std::string_view verb = argv[1];
  const brew::Formula* f = brew::formula_named(argv[2]);
  if (!f) {
    std::fprintf(stderr, "E: %s is not a package brew-helper may change\n", argv[2]);
    return 2;
  }
  auto debs = debs_of(*f);
  if (verb == "install" || verb == "upgrade") {
    auto args = common_options();
    args.push_back("install");
    args.push_back("--no-install-recommends");
    // --only-upgrade makes apt skip a package that is not already installed instead of installing
    // it.
    if (verb == "upgrade") args.push_back("--only-upgrade");
    args.insert(args.end(), debs.begin(), debs.end());
    return run_apt(s, args, true, nullptr);
  }
  if (verb == "remove") return remove_packages(s, *f);
  return usage();
}

}  // namespace pw::brew_helper
