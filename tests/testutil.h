#pragma once

#include <optional>
#include <string>
#include <vector>

// A fresh folder under the system's temporary folder, removed with all its
// contents when the object goes. path() is in Windows form, native() in the
// form of the host system.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  const std::string& native() const { return native_; }
  // Windows-form path of `relative` inside the folder.
  std::string at(const std::string& relative) const;

 private:
  std::string path_;
  std::string native_;
};

// Sets (or, with nullopt, unsets) an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

void setEnvVar(const std::string& name, const std::optional<std::string>& value);

// Whole-file helpers for fixtures, independent of the code under test.
std::string slurp(const std::string& path);
void spit(const std::string& path, const std::string& data);
bool pathExists(const std::string& path);
