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
