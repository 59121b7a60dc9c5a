// The host programs of the Windows tests under Wine, run by the session's host
// bridge (tests/wine/host_bridge.py) through files in its spool folder, whose
// host path is ZELKORA_HOST_SPOOL.
#include <windows.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

#include "../testutil.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

using WineFileName = char*(CDECL*)(const wchar_t*);

WineFileName wineExport(const char* name) {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  auto fn = reinterpret_cast<WineFileName>(reinterpret_cast<void*>(GetProcAddress(kernel, name)));
  if (fn == nullptr) throw std::runtime_error(std::string("not under Wine: no ") + name);
  return fn;
}

std::wstring widen(const std::string& text) {
  std::u8string u8(text.begin(), text.end());
  return fs::path(u8).wstring();
}

// Our name for the spool folder, from its host path.
const fs::path& spool() {
  static const fs::path dir = [] {
    const char* host = std::getenv("ZELKORA_HOST_SPOOL");
    if (host == nullptr) throw std::runtime_error("ZELKORA_HOST_SPOOL is not set");
    auto toDos = reinterpret_cast<wchar_t*(CDECL*)(const char*)>(
        reinterpret_cast<void*>(wineExport("wine_get_dos_file_name")));
    wchar_t* dos = toDos(host);
    if (dos == nullptr) throw std::runtime_error("no Windows name for the spool folder");
    fs::path p(dos);
    HeapFree(GetProcessHeap(), 0, dos);
    return p;
  }();
  return dir;
}

std::string newId() {
  static std::mt19937_64 random(std::random_device{}() ^ GetCurrentProcessId());
  return std::to_string(GetCurrentProcessId()) + "-" + std::to_string(random());
}

// Written in place: Wine's rename fails now and then (EIO) while the bridge
// walks the folder, so the bridge reads a request again until it is whole.
void writeWhole(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::optional<json> take(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  json value = json::parse(in);
  in.close();
  fs::remove(path, ec);
  return value;
}

std::string request(const std::vector<std::string>& argv, bool background) {
  std::string id = newId();
  writeWhole(spool() / (id + ".req"), json{{"argv", argv}, {"background", background}}.dump());
  return id;
}

// Waits for `<id><suffix>` from the bridge.
json await(const std::string& id, const char* suffix, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::optional<json> value = take(spool() / (id + suffix))) return *value;
    std::this_thread::sleep_for(5ms);
  }
  throw std::runtime_error("the host bridge did not answer (is the Wine test session running?)");
}

}  // namespace

std::string hostPath(const std::string& path) {
  static WineFileName toUnix = wineExport("wine_get_unix_file_name");
  char* unix = toUnix(fs::absolute(widen(path)).wstring().c_str());
  if (unix == nullptr) throw std::runtime_error("no host path for " + path);
  std::string out = unix;
  HeapFree(GetProcessHeap(), 0, unix);
  return out;
}

HostResult runHost(const std::vector<std::string>& argv) {
  json done = await(request(argv, false), ".done", std::chrono::seconds(600));
  return {done["status"].get<int>(), done["out"].get<std::string>(),
          done["err"].get<std::string>()};
}

struct HostProcess::State {
  std::string id;
  bool exited = false;
};

HostProcess::HostProcess(const std::vector<std::string>& argv) : state_(new State) {
  state_->id = request(argv, true);
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (take(spool() / (state_->id + ".started"))) return;
    if (running(), state_->exited) return;
    std::this_thread::sleep_for(5ms);
  }
  throw std::runtime_error("the host bridge did not answer (is the Wine test session running?)");
}

HostProcess::~HostProcess() {
  writeWhole(spool() / (state_->id + ".stop"), "{}");
  try {
    await(state_->id, ".stopped", std::chrono::seconds(30));
  } catch (const std::exception&) {
  }
  std::error_code ec;
  fs::remove(spool() / (state_->id + ".exited"), ec);
  fs::remove(spool() / (state_->id + ".started"), ec);
  fs::remove(spool() / (state_->id + ".log"), ec);
}

bool HostProcess::running() {
  if (!state_->exited && take(spool() / (state_->id + ".exited"))) state_->exited = true;
  return !state_->exited;
}
