/*
 * Gives the tests temporary folders, scoped environment variables, whole-file access and host
 * programs, including a scripted HTTP server. Paths travel as UTF-8 strings, often with
 * backslashes, and are turned into the system's form only at the file calls. Host programs are
 * started by fork and exec, either run to their end with output captured or kept in the
 * background. TestServer builds on these: it starts a Python script in its own TempDir, learns the
 * port from a file there, and exchanges routes and request logs through the same folder.
 */
#include "testutil.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

static std::string toWindows(std::string s) {
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  return s;
}

// Outside Windows a backslash is an ordinary file name character, so without this step "\tmp\a"
// would name one odd file instead of a path.
static fs::path native(const std::string& path) {
  std::string s = path;
#ifndef _WIN32
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
#endif
  return fs::path(std::u8string(s.begin(), s.end()));
}

static std::string utf8(const fs::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

TempDir::TempDir() {
  std::random_device rd;
  fs::path dir = fs::temp_directory_path() / ("zelkora-test-" + std::to_string(rd()));
  fs::create_directories(dir);
  native_ = utf8(dir);
  path_ = toWindows(native_);
}

TempDir::~TempDir() {
  // Errors go into codes that are ignored, since an exception leaving a destructor would end the
  // test program.
  std::error_code ec;
  fs::permissions(native_, fs::perms::owner_all, fs::perm_options::add, ec);
  // An entry that cannot be stepped over (Wine and a Unix symbolic link) ends
  // the walk; incrementing again would stay on it for ever.
  std::error_code walk;
  for (auto it = fs::recursive_directory_iterator(native_, walk);
       !walk && it != fs::recursive_directory_iterator(); it.increment(walk)) {
    // The iterator enters a folder on the next increment, so granting the owner's rights here
    // comes just in time for a folder that a test made unreadable. Without them remove_all could
    // not empty it.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(native_, ec);
}

std::string TempDir::at(const std::string& relative) const {
  return path_ + "\\" + toWindows(relative);
}

void setEnvVar(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // An empty value removes the variable here, so nullopt and "" have the same effect on Windows;
  // elsewhere "" leaves the variable set but empty.
  _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
#endif
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The old value is copied before the change, because setting the variable may invalidate the
  // pointer from getenv. If there was none, old_ stays nullopt and the destructor unsets the
  // variable again. Nested scopes for one name must end in reverse order, as local objects do.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  setEnvVar(name_, value);
}

ScopedEnv::~ScopedEnv() {
  setEnvVar(name_, old_);
}

// A missing file gives an empty string rather than an error; awaitPortFile and requestLog rely on
// that. Binary mode keeps line ends as they are.
std::string slurp(const std::string& path) {
  std::ifstream in(native(path), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void spit(const std::string& path, const std::string& data) {
  fs::create_directories(native(path).parent_path());
  std::ofstream out(native(path), std::ios::binary | std::ios::trunc);
  out << data;
}

bool pathExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(native(path), ec);
}

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

std::string hostPath(const std::string& path) {
  return path;
}

namespace {

// A child running `argv` with standard input from /dev/null and, when given,
// standard output and error into the pipes' write ends.
pid_t spawnHost(const std::vector<std::string>& argv, int out = -1, int err = -1) {
  // Execvp returns only on failure, and the child then leaves with 127, which runHost reports as
  // -1. It uses _exit so that the copied parent's exit handlers and buffers are not run a second
  // time.
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    if (out >= 0) ::dup2(out, 1);
    if (err >= 0) ::dup2(err, 2);
    std::vector<char*> raw;
    for (const std::string& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
    raw.push_back(nullptr);
    ::execvp(raw[0], raw.data());
    ::_exit(127);
  }
  return pid;
}

}  // namespace

HostResult runHost(const std::vector<std::string>& argv) {
  HostResult result;
  int out[2], err[2];
  if (::pipe(out) != 0) return result;
  if (::pipe(err) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return result;
  }
  // The parent closes its write ends right after the start. While it held one open, the reads
  // below would never see the end of the output.
  pid_t pid = spawnHost(argv, out[1], err[1]);
  ::close(out[1]);
  ::close(err[1]);
  // The error output is read on a thread, so that a full pipe never blocks the child.
  std::thread errReader([&] {
    char buf[4096];
    for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) result.err.append(buf, n);
  });
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) result.out.append(buf, n);
  // Until this join the thread alone writes result.err and this function result.out, so no lock is
  // needed.
  errReader.join();
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  // A child ended by a signal, or one that never started, leaves status at -1. Exit status 3 gives
  // 3, and 127 gives -1.
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    result.status = WEXITSTATUS(status) == 127 ? -1 : WEXITSTATUS(status);
  }
  return result;
}

struct HostProcess::State {
  pid_t pid = -1;
};

HostProcess::HostProcess(const std::vector<std::string>& argv) : state_(new State) {
  state_->pid = spawnHost(argv);
}

HostProcess::~HostProcess() {
  // The call to running() first collects a child that has already ended and clears its pid, so the
  // signal cannot hit another process that got the same number. The wait then blocks until the
  // child is gone.
  if (running()) ::kill(state_->pid, SIGTERM);
  if (state_->pid > 0) ::waitpid(state_->pid, nullptr, 0);
}

bool HostProcess::running() {
  // A child can be collected only once, so the pid is set to -1 at that moment. The test for a
  // positive pid also matters after a failed fork: waitpid with -1 would collect any child.
  if (state_->pid > 0 && ::waitpid(state_->pid, nullptr, WNOHANG) == state_->pid) state_->pid = -1;
  return state_->pid > 0;
}
#endif

TestServer::TestServer() {
  start({});
  if (port_ == 0) throw std::runtime_error("test server did not start");
}

TestServer::TestServer(int port) {
  // Tests of other runs may hold the port for a while; the server exits when
  // it cannot bind, and is started again.
  for (int attempt = 0; attempt < 1200 && port_ == 0; attempt++) {
    start({"--port", std::to_string(port)});
    if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (port_ == 0)
    throw std::runtime_error("test server could not listen on port " + std::to_string(port));
}

int awaitPortFile(const std::string& dir, HostProcess& peer) {
  for (int i = 0; i < 1000; i++) {
    if (std::string text = slurp(dir + "/port"); !text.empty()) return std::stoi(text);
    // A peer that has ended will write no port, so waiting stops at once; this keeps the retries
    // for a busy port quick.
    if (!peer.running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

void TestServer::start(const std::vector<std::string>& extraArgs) {
  std::vector<std::string> argv = {
      "/usr/bin/python3", hostPath(std::string(TESTS_SOURCE_DIR) + "/support/test_server.py"),
      "--dir", hostPath(dir_.native())};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  process_ = std::make_unique<HostProcess>(argv);
  port_ = awaitPortFile(dir_.native(), *process_);
  // Dropping the process stops a server that never reported a port, so a retry does not leave it
  // running.
  if (port_ == 0) process_.reset();
}

// Members go in reverse order of declaration: process_ stops the server before dir_ removes the
// folder it works in.
TestServer::~TestServer() = default;

std::string TestServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void TestServer::setRoutes(const std::string& routesJson) {
  std::string tmp = dir_.native() + "/routes.json.tmp";
  spit(tmp, routesJson);
  // The document is written under another name and then renamed into place, so the running server
  // does not read a half-written routes.json.
  std::filesystem::rename(tmp, dir_.native() + "/routes.json");
}

void TestServer::addFile(const std::string& name, const std::string& data) {
  spit(dir_.native() + "/" + name, data);
}

std::vector<std::string> TestServer::requestedPaths() const {
  std::vector<std::string> paths;
  std::istringstream log(requestLog());
  for (std::string line; std::getline(log, line);) {
    paths.push_back(nlohmann::json::parse(line)["path"].get<std::string>());
  }
  return paths;
}

std::string makeZip(const nlohmann::json& entries) {
  TempDir work;
  spit(work.at("layout.json"), nlohmann::json{{"entries", entries}}.dump());
  HostResult made =
      runHost({"/usr/bin/python3", hostPath(std::string(TESTS_SOURCE_DIR) + "/support/make_zip.py"),
               hostPath(work.native() + "/layout.json"), hostPath(work.native() + "/out.zip")});
  if (made.status != 0) throw std::runtime_error("make_zip.py failed: " + made.err);
  // The archive is read into the returned string before work goes out of scope and deletes it.
  return slurp(work.at("out.zip"));
}

std::string TestServer::requestLog() const {
  return slurp(dir_.native() + "/requests.jsonl");
}
