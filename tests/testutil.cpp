#include "testutil.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

static std::string toWindows(std::string s) {
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  return s;
}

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
  std::error_code ec;
  fs::permissions(native_, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(native_, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(native_, ec);
}

std::string TempDir::at(const std::string& relative) const {
  return path_ + "\\" + toWindows(relative);
}

void setEnvVar(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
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
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  setEnvVar(name_, value);
}

ScopedEnv::~ScopedEnv() { setEnvVar(name_, old_); }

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
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

TestServer::TestServer() {
  std::string script = std::string(TESTS_SOURCE_DIR) + "/support/test_server.py";
  pid_ = ::fork();
  if (pid_ == 0) {
    ::execl("/usr/bin/python3", "python3", script.c_str(), "--dir", dir_.native().c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string portFile = dir_.native() + "/port";
  for (int i = 0; i < 500 && port_ == 0; i++) {
    std::string text = slurp(portFile);
    if (!text.empty()) {
      port_ = std::stoi(text);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (port_ == 0) throw std::runtime_error("test server did not start");
}

TestServer::TestServer(int port) {
  std::string script = std::string(TESTS_SOURCE_DIR) + "/support/test_server.py";
  std::string portArg = std::to_string(port);
  // Tests of other runs may hold the port for a while; the server exits when
  // it cannot bind, and is started again.
  for (int attempt = 0; attempt < 1200 && port_ == 0; attempt++) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl("/usr/bin/python3", "python3", script.c_str(), "--dir", dir_.native().c_str(),
              "--port", portArg.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    while (port_ == 0) {
      if (std::string text = slurp(dir_.native() + "/port"); !text.empty()) {
        port_ = std::stoi(text);
      } else if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }
  if (port_ == 0) throw std::runtime_error("test server could not listen on port " + portArg);
}

TestServer::~TestServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}
#endif

std::string TestServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void TestServer::setRoutes(const std::string& routesJson) {
  std::string tmp = dir_.native() + "/routes.json.tmp";
  spit(tmp, routesJson);
  std::filesystem::rename(tmp, dir_.native() + "/routes.json");
}

void TestServer::addFile(const std::string& name, const std::string& data) {
  spit(dir_.native() + "/" + name, data);
}

std::string TestServer::requestLog() const { return slurp(dir_.native() + "/requests.jsonl"); }
