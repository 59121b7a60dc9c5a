#include "launcher_runtime.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "pe_builder.h"
#include "testutil.h"

namespace {

namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

const char kRedist[] = "https://aka.ms/vs/17/release/vc_redist.x64.exe";
const char kPackage[] = "\"Microsoft Visual C++ 재배포 가능 패키지 (x64)\"";

// A launcher's folder, a system folder and a PATH folder, each holding the
// images a test puts there, and the search over them.
class LauncherDlls : public testing::Test {
 protected:
  LauncherDlls() {
    for (const char* dir : {"launcher", "system", "onpath"})
      fs::create_directories(tmp_.native() + "/" + dir);
    search_.kind = {ImageFormat::Pe, kMachineAmd64};
    search_.places.checks = true;
    search_.places.systemFolders = {tmp_.at("system")};
    search_.places.knownDlls = {"known.dll"};
    search_.pathFolders = {tmp_.at("onpath")};
  }

  void put(const std::string& where, const std::string& name, const std::string& bytes) {
    spit(tmp_.native() + "/" + where + "/" + name, bytes);
  }
  std::string launcher() const { return tmp_.at("launcher\\prismlauncher.exe"); }
  LauncherCheck check(const std::vector<std::string>* listed = nullptr) const {
    return checkLauncher(launcher(), listed, search_);
  }
  std::vector<std::string> missing() const { return check().missing; }
  Error missingError() const { return missingDllsError(missing()); }

  TempDir tmp_;
  DllSearch search_;
};

TEST_F(LauncherDlls, FindsThemWhereTheLoaderLooksAndFollowsTheOnesBesideIt) {
  put("launcher", "prismlauncher.exe",
      PeBuilder()
          .imports({"Qt6Core.dll", "KERNEL32.dll", "api-ms-win-crt-runtime-l1-1-0.dll",
                    "ext-ms-win-ntuser-l1-1-0.dll", "KNOWN.dll", "onpath.dll", "Absent.dll"})
          .build());
  put("launcher", "Qt6Core.dll",
      PeBuilder()
          .imports({"MSVCP140.dll", "VCRUNTIME140.dll", "KERNEL32.dll", "Absent.dll"})
          .build());
  put("system", "KERNEL32.dll", PeBuilder().imports({"ntdll.dll"}).build());
  put("onpath", "onpath.dll", PeBuilder().imports({"deeper.dll"}).build());
  // Only the folder beside the launcher is followed: system and PATH DLLs
  // bring their own.
  EXPECT_EQ(missing(),
            (std::vector<std::string>{"Absent.dll", "MSVCP140.dll", "VCRUNTIME140.dll"}));

  // On PATH only a whole image for this machine counts, as the loader passes
  // over one for another.
  put("system", "MSVCP140.dll", "");
  put("onpath", "VCRUNTIME140.dll", PeBuilder().machine(kMachineI386).build());
  put("launcher", "Absent.dll", "not an image");
  EXPECT_EQ(missing(), std::vector<std::string>{"VCRUNTIME140.dll"});
  put("onpath", "VCRUNTIME140.dll", PeBuilder().build());
  EXPECT_EQ(missing(), std::vector<std::string>{});
}

TEST_F(LauncherDlls, DoubtCountsAsPresent) {
  // No launcher, a launcher that is not a program, one for another machine.
  EXPECT_EQ(missing(), std::vector<std::string>{});
  put("launcher", "prismlauncher.exe", "<html>not a program</html>");
  EXPECT_EQ(missing(), std::vector<std::string>{});
  put("launcher", "prismlauncher.exe",
      PeBuilder().machine(kMachineArm64).imports({"Absent.dll"}).build());
  EXPECT_EQ(missing(), std::vector<std::string>{});
  // A system that does not check.
  put("launcher", "prismlauncher.exe", PeBuilder().imports({"Absent.dll"}).build());
  EXPECT_EQ(missing(), std::vector<std::string>{"Absent.dll"});
  search_.places = {};
  EXPECT_EQ(missing(), std::vector<std::string>{});
}

TEST_F(LauncherDlls, TheErrorNamesTheFilesAndTheRuntimeWhenItIsMissing) {
  put("launcher", "prismlauncher.exe", PeBuilder().imports({"zelkora_absent.dll"}).build());
  Error other = missingError();
  EXPECT_EQ(other.message(),
            "런처를 시작할 수 없습니다. 필요한 파일이 없습니다: zelkora_absent.dll");

  put("launcher", "prismlauncher.exe",
      PeBuilder()
          .imports({"zelkora_absent.dll", "vcruntime140_1.dll", "MSVCP140_ATOMIC_WAIT.dll"})
          .build());
  Error runtime = missingError();
  EXPECT_TRUE(contains(runtime.message(),
                       "필요한 파일이 없습니다: zelkora_absent.dll, vcruntime140_1.dll, "
                       "MSVCP140_ATOMIC_WAIT.dll. "))
      << runtime.message();
  EXPECT_TRUE(contains(runtime.message(), kPackage)) << runtime.message();
  EXPECT_TRUE(contains(runtime.message(), kRedist)) << runtime.message();
  EXPECT_TRUE(contains(runtime.message(), "바탕화면 바로가기로 다시 실행해 주세요."))
      << runtime.message();
  EXPECT_EQ(runtime.message().find('\n'), std::string::npos);
  // The loader named a bad image, not a missing DLL: the runtime's package
  // would mend nothing.
  EXPECT_EQ(missingDllsError(missing(), false).message(),
            "런처를 시작할 수 없습니다. 필요한 파일이 없습니다: zelkora_absent.dll, "
            "vcruntime140_1.dll, MSVCP140_ATOMIC_WAIT.dll");

  put("launcher", "prismlauncher.exe", PeBuilder().imports({"KNOWN.dll"}).build());
  EXPECT_TRUE(missingError().ok());
}

// The loader's spelling of a name: ".dll" added where there is no
// extension; and a PATH folder relative to ours is not searched, as the
// launcher's loader resolves it against its own working folder.
TEST_F(LauncherDlls, NamesWithoutAnExtensionAndRelativePathFolders) {
  put("launcher", "prismlauncher.exe",
      PeBuilder().imports({"Qt6Core", "KERNEL32", "nowhere", "onpath"}).build());
  put("launcher", "Qt6Core.dll", PeBuilder().imports({"deeper.dll"}).build());
  put("system", "KERNEL32.dll", "");
  put("onpath", "onpath.dll", PeBuilder().build());
  EXPECT_EQ(missing(), (std::vector<std::string>{"nowhere.dll", "deeper.dll"}));

  search_.pathFolders = {fs::relative(tmp_.native() + "/onpath").string()};
  EXPECT_EQ(missing(), (std::vector<std::string>{"nowhere.dll", "onpath.dll", "deeper.dll"}));
}

TEST_F(LauncherDlls, EveryRuntimeDllNamesTheRedistributable) {
  for (const char* name : {"concrt140.dll", "vcomp140.dll", "vccorlib140.dll", "MSVCP140_2.dll"}) {
    put("launcher", "prismlauncher.exe", PeBuilder().imports({name}).build());
    Error e = missingError();
    EXPECT_TRUE(contains(e.message(), kRedist)) << name << ": " << e.message();
    EXPECT_TRUE(missesVcRuntime(missing())) << name;
  }
}

// Whether step 1 takes the launcher as installed: the exe and each DLL
// beside it that the walk reaches must be whole, whatever the system.
TEST_F(LauncherDlls, InstalledOnlyWhenEveryImageTheWalkReachesIsWhole) {
  const std::string whole = PeBuilder().imports({"Qt6Core.dll", "KERNEL32.dll"}).build();
  const std::string qt = PeBuilder().imports({"Qt6Gui.dll"}).build();
  const std::string gui = PeBuilder().build();
  struct {
    const char* label;
    std::string exe, qt, gui;
    bool installed;
  } cases[] = {
      {"whole", whole, qt, gui, true},
      {"exe as zeros", std::string(whole.size(), '\0'), qt, gui, false},
      {"exe cut short", whole.substr(0, whole.size() - 1), qt, gui, false},
      {"exe empty", "", qt, gui, false},
      {"an imported DLL as zeros", whole, std::string(qt.size(), '\0'), gui, false},
      {"a DLL two imports away cut short", whole, qt, gui.substr(0, 0x300), false},
      {"a DLL of another machine", whole, PeBuilder().machine(kMachineArm64).build(), gui, false},
  };
  for (bool checks : {true, false}) {
    search_.places.checks = checks;
    for (const auto& c : cases) {
      put("launcher", "prismlauncher.exe", c.exe);
      put("launcher", "Qt6Core.dll", c.qt);
      put("launcher", "Qt6Gui.dll", c.gui);
      EXPECT_EQ(check().installed, c.installed) << c.label << " " << checks;
    }
  }
  // Only what the walk reaches: a broken file nothing imports is no matter.
  put("launcher", "prismlauncher.exe", whole);
  put("launcher", "Qt6Core.dll", qt);
  put("launcher", "Qt6Gui.dll", gui);
  put("launcher", "unused.dll", std::string(4096, '\0'));
  EXPECT_TRUE(check().installed);
  EXPECT_EQ(check().judged,
            (std::vector<std::string>{"prismlauncher.exe", "Qt6Core.dll", "Qt6Gui.dll"}));
  fs::remove(tmp_.native() + "/launcher/prismlauncher.exe");
  EXPECT_FALSE(check().installed);
  EXPECT_EQ(check().broken, "prismlauncher.exe");
}

// With the archive's list, only what the archive wrote is judged: a file
// that someone else put beside the launcher never makes it "not installed".
TEST_F(LauncherDlls, AListJudgesTheArchivesFilesAndNamesStrays) {
  const std::string exe = PeBuilder().imports({"Qt6Core.dll", "VCRUNTIME140.dll"}).build();
  const std::string qt = PeBuilder().imports({"KERNEL32.dll"}).build();
  const std::string i386 = PeBuilder().machine(kMachineI386).build();
  const std::vector<std::string> listed = {"prismlauncher.exe", "Qt6Core.dll",
                                           "plugins\\qwindows.dll", "qt.conf"};
  const std::string stray = tmp_.at("launcher\\VCRUNTIME140.dll");
  put("system", "KERNEL32.dll", "");
  struct {
    const char* label;
    std::string qt, plugin, vcruntime;  // empty: absent
    bool installed;
    const char* broken;
    bool isStray;
    std::vector<std::string> missing;
  } cases[] = {
      {"whole", qt, "plugin", "", true, "", false, {"VCRUNTIME140.dll"}},
      {"a listed file quarantined",
       qt,
       "",
       "",
       false,
       "plugins\\qwindows.dll",
       false,
       {"VCRUNTIME140.dll"}},
      {"a listed DLL as zeros",
       std::string(qt.size(), '\0'),
       "plugin",
       "",
       false,
       "Qt6Core.dll",
       false,
       {"VCRUNTIME140.dll"}},
      {"a listed DLL replaced by a newer whole one",
       PeBuilder().imports({"Qt6Gui.dll"}).build(),
       "plugin",
       "",
       true,
       "",
       false,
       {"VCRUNTIME140.dll", "Qt6Gui.dll"}},
      {"a 32-bit runtime DLL dropped beside it",
       qt,
       "plugin",
       i386,
       true,
       "",
       true,
       {"VCRUNTIME140.dll"}},
      // It may be outdated (0xC0000139 at every start): only the system's
      // or the archive's runtime is taken.
      {"a whole runtime DLL dropped beside it",
       qt,
       "plugin",
       PeBuilder().build(),
       true,
       "",
       true,
       {"VCRUNTIME140.dll"}},
  };
  fs::create_directories(tmp_.native() + "/launcher/plugins");
  put("launcher", "prismlauncher.exe", exe);
  put("launcher", "qt.conf", "[Paths]\n");
  for (const auto& c : cases) {
    put("launcher", "Qt6Core.dll", c.qt);
    fs::remove(tmp_.native() + "/launcher/plugins/qwindows.dll");
    if (!c.plugin.empty()) put("launcher/plugins", "qwindows.dll", c.plugin);
    fs::remove(tmp_.native() + "/launcher/VCRUNTIME140.dll");
    if (!c.vcruntime.empty()) put("launcher", "VCRUNTIME140.dll", c.vcruntime);
    LauncherCheck got = check(&listed);
    EXPECT_EQ(got.installed, c.installed) << c.label;
    EXPECT_EQ(got.broken, c.broken) << c.label;
    EXPECT_EQ(got.strays, c.isStray ? std::vector<std::string>{stray} : std::vector<std::string>{})
        << c.label;
    EXPECT_EQ(got.missing, c.missing) << c.label;
  }
  // A folder without a list is judged whole, stray and all.
  put("launcher", "Qt6Core.dll", qt);
  put("launcher", "VCRUNTIME140.dll", i386);
  EXPECT_FALSE(check().installed);
  EXPECT_EQ(check().broken, "VCRUNTIME140.dll");
  EXPECT_EQ(check().strays, std::vector<std::string>{});
}

#ifdef _WIN32
// Under Wine, through the loader's real places: the system folder, the
// Windows folder, KnownDLLs and PATH.
std::string standin(const std::string& name) {
  return std::string(ZELKORA_STANDINS_DIR) + "/" + name;
}

TEST(LauncherDllsHere, ALauncherThatImportsADllThatIsNowhere) {
  Error e = missingDllsError(
      checkLauncher(standin("absent_dll_build.exe"), nullptr, dllSearch()).missing);
  EXPECT_EQ(e.message(), "런처를 시작할 수 없습니다. 필요한 파일이 없습니다: zelkora_absent.dll");
  // The stand-in launcher of the scenarios imports only what Windows has.
  EXPECT_EQ(checkLauncher(standin("prismlauncher.exe"), nullptr, dllSearch()).missing,
            std::vector<std::string>{});
}

// Wine puts its own builds of the runtime's DLLs in the system folder, as a
// PC that has the runtime installed has them. For a PC without it they are
// renamed away in the test session's prefix for the test's duration (no
// program of the tests imports them).
class RuntimeAway {
 public:
  explicit RuntimeAway(const std::string& systemFolder) {
    for (const char* name : {"msvcp140.dll", "vcruntime140.dll"}) {
      const fs::path dll = fs::path(systemFolder) / name;
      const fs::path away = fs::path(dll).concat(L".away");
      std::error_code ec;
      fs::rename(dll, away, ec);
      if (!ec) moved_.emplace_back(dll, away);
    }
  }
  ~RuntimeAway() {
    for (const auto& [dll, away] : moved_) {
      std::error_code ec;
      fs::rename(away, dll, ec);
    }
  }
  size_t moved() const { return moved_.size(); }

 private:
  std::vector<std::pair<fs::path, fs::path>> moved_;
};

TEST(LauncherDllsHere, ALauncherThatNeedsTheVisualCppRuntime) {
  const DllSearch search = dllSearch();
  ASSERT_TRUE(search.places.checks);
  ASSERT_FALSE(search.places.systemFolders.empty());
  auto missingFor = [&](const char* name) {
    return missingDllsError(checkLauncher(standin(name), nullptr, search).missing);
  };
  EXPECT_TRUE(missingFor("vc_launcher.exe").ok());

  RuntimeAway away(search.places.systemFolders.front());
  ASSERT_EQ(away.moved(), 2u);
  Error e = missingFor("vc_launcher.exe");
  for (const char* name : {"msvcp140.dll", "vcruntime140.dll"}) {
    EXPECT_TRUE(contains(e.message(), name)) << e.message();
  }
  EXPECT_TRUE(contains(e.message(), kPackage)) << e.message();
  EXPECT_TRUE(contains(e.message(), kRedist)) << e.message();
}
#endif

}  // namespace
