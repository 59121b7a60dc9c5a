#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

// The name generator of a parameterised suite whose cases carry a `label`:
// each case is named by it.
inline constexpr auto byLabel = [](const auto& info) { return std::string(info.param.label); };

// Whole-file helpers for fixtures, independent of the code under test.
std::string slurp(const std::string& path);
void spit(const std::string& path, const std::string& data);
bool pathExists(const std::string& path);

// Programs of the build host (python3, openssl, nghttpd). In the Linux build
// they are our own child processes; the Windows build under Wine asks the
// host bridge of its test session (tests/wine/host_bridge.py), since Wine
// cannot pass a Unix program its arguments or report its exit status.

// The host's name for a path of ours: the same path on Linux, the Unix path
// under Wine. The path's folder must exist.
std::string hostPath(const std::string& path);

struct HostResult {
  int status = -1;  // the exit status; -1 when the program could not run
  std::string out;
  std::string err;
};

// Runs a host program to its end, standard input empty, output captured.
HostResult runHost(const std::vector<std::string>& argv);

// A host program running in the background, stopped (SIGTERM) with the object.
class HostProcess {
 public:
  explicit HostProcess(const std::vector<std::string>& argv);
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;
  bool running();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// The port that a loopback peer started with `--dir DIR` writes to DIR/port;
// 0 when the peer ends or ten seconds pass without it.
int awaitPortFile(const std::string& dir, HostProcess& peer);

// The scripted loopback server of tests/support/test_server.py, started as a
// real host process in its own folder and stopped with the object.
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
  // The paths of the requests so far, in order.
  std::vector<std::string> requestedPaths() const;
  int port() const { return port_; }

 private:
  void start(const std::vector<std::string>& extraArgs);

  TempDir dir_;
  std::unique_ptr<HostProcess> process_;
  int port_ = 0;
};

// A ZIP archive made by Python's zipfile from `entries`, the list that
// tests/support/make_zip.py describes.
std::string makeZip(const nlohmann::json& entries);
