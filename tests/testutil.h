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

// The scripted loopback server of tests/support/test_server.py, started as a
// real child process in its own folder and stopped with the object.
class TestServer {
 public:
  TestServer();
  // Listens on the fixed `port`, waiting while another server holds it.
  explicit TestServer(int port);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // "http://127.0.0.1:PORT" followed by `path`.
  std::string url(const std::string& path) const;
  // Replaces the answers (the routes.json document, see the script).
  void setRoutes(const std::string& routesJson);
  // Puts a body file beside the routes, for "body_file".
  void addFile(const std::string& name, const std::string& data);
  // The requests so far, one JSON document per line.
  std::string requestLog() const;
  int port() const { return port_; }

 private:
  TempDir dir_;
  int pid_ = -1;
  int port_ = 0;
};
