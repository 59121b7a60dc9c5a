#include "fs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "testutil.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace {

std::vector<std::string> namesIn(const std::string& dir) {
  Result<std::vector<std::string>> names = listDir(dir);
  EXPECT_TRUE(names.ok());
  std::vector<std::string> sorted = names.ok() ? *names : std::vector<std::string>{};
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

TEST(WriteFile, ReplacesTheWholeContent) {
  TempDir dir;
  std::string file = dir.at("a.cfg");
  ASSERT_FALSE(writeFile(file, "a much longer old content\n", kDataFileMode));
  ASSERT_FALSE(writeFile(file, "new\n", kDataFileMode));
  EXPECT_EQ(slurp(file), "new\n");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"a.cfg"});
}

// A file that holds the bytes already is left alone, written by neither
// call; any difference, in the bytes or in what the mode makes of the file,
// still replaces it. The old modification time tells the two apart.
TEST(WriteFile, LeavesAFileThatHoldsTheBytesAlreadyAsItIs) {
  const std::string big(600 * 1024, 'b');  // more than one read block
  struct Case {
    const char* name;
    std::string old, data;
    int mode;
    bool kept;
  } cases[] = {
      {"the same bytes", "[General]\nname=mine\n", "[General]\nname=mine\n", kDataFileMode, true},
      {"both empty", "", "", kDataFileMode, true},
      {"the same large file", big, big, kDataFileMode, true},
      {"a byte changed", "name=mine\n", "name=mime\n", kDataFileMode, false},
      {"a longer content", "name=mine", "name=mine\n", kDataFileMode, false},
      {"the last block differs", big, big.substr(0, big.size() - 1) + "c", kDataFileMode, false},
      {"now read-only", "name=mine\n", "name=mine\n", 0444, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string file = dir.at("instance.cfg");
    ASSERT_FALSE(writeFile(file, c.old, kDataFileMode));
    const std::filesystem::path native = dir.native() + "/instance.cfg";
    const auto hourAgo = std::filesystem::last_write_time(native) - std::chrono::hours(1);
    std::filesystem::last_write_time(native, hourAgo);

    for (int patient = 0; patient < 2; patient++) {
      Error e =
          patient ? writeFilePatiently(file, c.data, c.mode, 0) : writeFile(file, c.data, c.mode);
      ASSERT_FALSE(e) << e.message();
      EXPECT_EQ(slurp(file), c.data);
      EXPECT_EQ(std::filesystem::last_write_time(native) == hourAgo, c.kept);
      if (!c.kept) break;  // a read-only file refuses a second write
    }
    const auto perms = std::filesystem::status(native).permissions();
    EXPECT_EQ((perms & std::filesystem::perms::owner_write) != std::filesystem::perms::none,
              (c.mode & 0200) != 0);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"instance.cfg"});
  }
}

TEST(WriteFile, RefusesAReadOnlyFileOrAFolderAndKeepsThem) {
  TempDir dir;
  std::string file = dir.at("ro.cfg");
  ASSERT_FALSE(writeFile(file, "old", 0444));
  for (const char* data : {"new", "old"}) {
    Error e = writeFile(file, data, kDataFileMode);
    ASSERT_TRUE(e) << data;
    EXPECT_NE(e.message().find("ro.cfg"), std::string::npos) << e.message();
    EXPECT_EQ(slurp(file), "old");
  }

  ASSERT_FALSE(makeDirs(dir.at("folder"), kDirMode));
  EXPECT_TRUE(writeFile(dir.at("folder"), "x", kDataFileMode));
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"folder", "ro.cfg"}));
}

// A write that fails part-way, on a real file system that fills up, leaves
// the old file whole and no temporary file behind.
TEST(WriteFile, AFullDiskLeavesTheOldFileWhole) {
#ifdef _WIN32
  const std::string diskFull = "Disk full";
#else
  const std::string diskFull = "No space left on device";
#endif
  TempDir dir;
  const std::string mountPoint = hostPath(dir.native());
  if (runHost({"mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", mountPoint}).status != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  }
  std::string file = dir.at("instance.cfg");
  const std::string old = "[General]\nname=mine\nplayer=line\n";
  ASSERT_FALSE(writeFile(file, old, kDataFileMode));

  Error e = writeFile(file, std::string(256 * 1024, 'x'), kDataFileMode);
  std::string names;
  for (const std::string& n : namesIn(dir.path())) names += n + " ";
  std::string content = slurp(file);
  ASSERT_EQ(runHost({"umount", mountPoint}).status, 0);

  ASSERT_TRUE(e);
  EXPECT_NE(e.message().find(diskFull), std::string::npos) << e.message();
  EXPECT_EQ(content, old);
  EXPECT_EQ(names, "instance.cfg ");
}

// Holds a temporary file the way a run that is writing it right now does.
class HeldByAnotherWriter {
 public:
  explicit HeldByAnotherWriter(const std::string& path) {
#ifdef _WIN32
    h_ = CreateFileW(std::filesystem::path(path).wstring().c_str(), GENERIC_WRITE | DELETE, 0,
                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    held_ = h_ != INVALID_HANDLE_VALUE;
#else
    fd_ = ::open(path.c_str(), O_RDWR);
    held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX) == 0;
#endif
  }
  HeldByAnotherWriter(const HeldByAnotherWriter&) = delete;
  HeldByAnotherWriter& operator=(const HeldByAnotherWriter&) = delete;
  ~HeldByAnotherWriter() {
#ifdef _WIN32
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
#else
    if (fd_ >= 0) ::close(fd_);
#endif
  }
  bool held() const {
    return held_;
  }

 private:
#ifdef _WIN32
  HANDLE h_ = INVALID_HANDLE_VALUE;
#else
  int fd_ = -1;
#endif
  bool held_ = false;
};

// A run killed while writing leaves its temporary file; the next write of the
// same file takes it over instead of leaving it beside the target for good.
// So does a write of the bytes that the file holds already.
TEST(WriteFile, TakesOverTheTemporaryFileOfAKilledWrite) {
  for (const char* data : {"new copy", "old copy"}) {
    SCOPED_TRACE(data);
    TempDir dir;
    std::string file = dir.at("BrambleHolt.exe");
    ASSERT_FALSE(writeFile(file, "old copy", kProgramFileMode));
    spit(dir.at("BrambleHolt.exe.tmp"), std::string(100000, 'k'));

    ASSERT_FALSE(writeFile(file, data, kProgramFileMode));
    EXPECT_EQ(slurp(file), data);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"BrambleHolt.exe"});
  }
}

// Another run writing the same file at this moment holds its temporary file:
// this write fails and leaves both files alone rather than mixing them.
TEST(WriteFile, FailsWhileAnotherRunWritesTheSameFile) {
  TempDir dir;
  std::string file = dir.at("instance.cfg");
  ASSERT_FALSE(writeFile(file, "old\n", kDataFileMode));
  spit(dir.at("instance.cfg.tmp"), "the other run's half");
  Error e;
  {
    HeldByAnotherWriter other(dir.native() + "/instance.cfg.tmp");
    ASSERT_TRUE(other.held());
    e = writeFile(file, "mine\n", kDataFileMode);
  }
  ASSERT_TRUE(e);
  EXPECT_NE(e.message().find("instance.cfg"), std::string::npos) << e.message();
  EXPECT_EQ(slurp(file), "old\n");
  EXPECT_EQ(slurp(dir.at("instance.cfg.tmp")), "the other run's half");
}

TEST(MakeDirs, CreatesParentsAndFailsOnAFileInTheWay) {
  TempDir dir;
  EXPECT_FALSE(makeDirs(dir.at("a\\b\\c"), kDirMode));
  EXPECT_FALSE(makeDirs(dir.at("a/b/c/"), kDirMode));
  Result<FileInfo> info = fileInfo(dir.at("a\\b\\c"));
  ASSERT_TRUE(info.ok());
  EXPECT_TRUE(info->isDir);
  spit(dir.native() + "/file", "x");
  Error inTheWay = makeDirs(dir.at("file\\sub"), kDirMode);
  ASSERT_TRUE(inTheWay);
  EXPECT_EQ(inTheWay.message().rfind("mkdir " + dir.at("file"), 0), 0) << inTheWay.message();
  EXPECT_TRUE(makeDirs(dir.at("file"), kDirMode));
}

// Blocks are 256 KiB: files that end just before, on and after a block's
// end, with content that differs from block to block, read back whole, and
// in order by readFileBlocks.
TEST(ReadFile, GivesTheWholeContentAcrossBlocks) {
  TempDir dir;
  const size_t kBlock = 256 * 1024;
  for (size_t size : {size_t{0}, kBlock - 1, kBlock, kBlock + 1, 3 * kBlock + 12345}) {
    std::string content(size, '\0');
    for (size_t i = 0; i < size; i++) content[i] = static_cast<char>((i * 2654435761u) >> 13);
    const std::string path = dir.at("file-" + std::to_string(size));
    spit(path, content);
    Result<std::string> whole = readFile(path);
    ASSERT_TRUE(whole.ok()) << whole.error().message();
    EXPECT_EQ(*whole == content, true) << size << " bytes";
    std::string joined;
    size_t blocks = 0;
    EXPECT_FALSE(readFileBlocks(path, [&](std::string_view block) {
      EXPECT_FALSE(block.empty());
      EXPECT_LE(block.size(), kBlock);
      joined.append(block);
      blocks++;
      return Error();
    }));
    EXPECT_EQ(joined == content, true) << size << " bytes";
    EXPECT_EQ(blocks, (size + kBlock - 1) / kBlock) << size << " bytes";
  }
}

// The caller's error ends the read and comes back as it is; a missing file
// or a folder fails at the open, naming the path.
TEST(ReadFile, ErrorsNameThePathAndTheCallersErrorStopsTheRead) {
  TempDir dir;
  spit(dir.native() + "/big", std::string(600 * 1024, 'b'));
  int calls = 0;
  Error e = readFileBlocks(dir.at("big"), [&](std::string_view) {
    calls++;
    return Error("enough");
  });
  EXPECT_EQ(e.message(), "enough");
  EXPECT_EQ(calls, 1);
  for (const std::string& path : {dir.at("missing"), dir.path()}) {
    Result<std::string> whole = readFile(path);
    ASSERT_FALSE(whole.ok()) << path;
    EXPECT_NE(whole.error().message().find(path), std::string::npos) << whole.error().message();
    Error blocks = readFileBlocks(path, [](std::string_view) { return Error(); });
    EXPECT_EQ(blocks.message(), whole.error().message());
  }
}

TEST(FileOperations, RenameReplacesAndRemoveReportsAMissingFile) {
  TempDir dir;
  spit(dir.native() + "/a", "A");
  spit(dir.native() + "/b", "B");
  EXPECT_FALSE(renameFile(dir.at("a"), dir.at("b")));
  EXPECT_EQ(slurp(dir.native() + "/b"), "A");
  EXPECT_FALSE(removeFile(dir.at("b")));
  EXPECT_TRUE(removeFile(dir.at("b")));
  EXPECT_FALSE(readFile(dir.at("b")).ok());
  EXPECT_FALSE(readFile(dir.path()).ok());
}

// The patient calls, through the fault seam: a file in use for a while is
// renamed, written or held once it is free, one held for good fails once the
// patience is spent, and any other failure fails at once.
TEST(PatientCalls, WaitOnlyWhileTheFileIsInUse) {
  TempDir dir;
  struct Seam {
    int attempts = 0;
    int busy = 0;
    std::string temp;
    int tempKept = 0;
    Seam() {
      setFileFaultSeam([this](const std::string&, const std::string&) {
        tempKept += !temp.empty() && pathExists(temp);
        return ++attempts <= busy ? FileFault::InUse : FileFault::None;
      });
    }
    ~Seam() { setFileFaultSeam(nullptr); }
  } seam;
  constexpr int64_t kLong = 10000000000, kShort = 200000000;
  spit(dir.native() + "/a", "A");

  seam.busy = 3;
  EXPECT_FALSE(renameFilePatiently(dir.at("a"), dir.at("b"), kLong));
  EXPECT_EQ(seam.attempts, 4);
  EXPECT_EQ(slurp(dir.native() + "/b"), "A");
  // Written once: each attempt renames the same temporary file.
  seam.attempts = 0;
  seam.temp = dir.native() + "/b.tmp";
  EXPECT_FALSE(writeFilePatiently(dir.at("b"), "new", 0644, kLong));
  EXPECT_EQ(seam.attempts, 4);
  EXPECT_EQ(seam.tempKept, 4);
  EXPECT_EQ(slurp(dir.native() + "/b"), "new");
  EXPECT_FALSE(pathExists(seam.temp));
  seam.temp.clear();

  seam.attempts = 0;
  int waits = 0;
  Result<std::unique_ptr<HeldFile>> holding =
      holdForRename(dir.at("b"), kLong, [&waits] { waits++; });
  ASSERT_TRUE(holding.ok()) << holding.error().message();
  EXPECT_EQ(seam.attempts, 4);
  EXPECT_EQ(waits, 1);
  seam.busy = 0;
  EXPECT_FALSE((*holding)->renameTo(dir.at("c")));
  holding->reset();
  EXPECT_EQ(slurp(dir.native() + "/c"), "new");
  ASSERT_FALSE(renameFile(dir.at("c"), dir.at("b")));

  seam.attempts = 0;
  seam.busy = 1000;
  Error held = renameFilePatiently(dir.at("b"), dir.at("c"), kShort);
  EXPECT_NE(held.message().find("in use"), std::string::npos) << held.message();
  EXPECT_GT(seam.attempts, 1);
  EXPECT_LT(seam.attempts, 1000);
  EXPECT_EQ(slurp(dir.native() + "/b"), "new");

  seam.attempts = 0;
  seam.busy = 0;
  EXPECT_TRUE(renameFilePatiently(dir.at("missing"), dir.at("c"), kLong));
  EXPECT_EQ(seam.attempts, 1);
}

// A scanner that opened the temporary file of an earlier attempt, or another
// run writing the same file, holds it for a while: the patient write waits
// for it instead of giving up at once.
TEST(PatientCalls, AWriteOutlastsAHeldTemporaryFile) {
  TempDir dir;
  std::string file = dir.at("BrambleHolt.exe");
  ASSERT_FALSE(writeFile(file, "old copy", kProgramFileMode));
  spit(dir.native() + "/BrambleHolt.exe.tmp", "a leftover");
  auto other = std::make_unique<HeldByAnotherWriter>(dir.native() + "/BrambleHolt.exe.tmp");
  ASSERT_TRUE(other->held());
  std::thread release([&other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    other.reset();
  });
  Error e = writeFilePatiently(file, "new copy", kProgramFileMode, 10000000000);
  release.join();
  EXPECT_FALSE(e) << e.message();
  EXPECT_EQ(slurp(file), "new copy");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"BrambleHolt.exe"});
}

#ifdef _WIN32
// As an on-access scanner holds a program it has just seen: open without
// delete sharing, for two seconds. A plain rename over it fails; the
// patient one and the patient write get through once it is let go.
TEST(PatientCalls, OutlastAFileHeldOpenWithoutDeleteSharing) {
  TempDir dir;
  const std::string held = dir.native() + "/held.exe";
  spit(held, "old");
  spit(dir.native() + "/new.exe", "new");
  for (int round = 0; round < 2; round++) {
    HANDLE h = CreateFileW(std::filesystem::path(held).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::thread release([h] {
      Sleep(2000);
      CloseHandle(h);
    });
    Error e;
    if (round == 0) {
      EXPECT_TRUE(renameFile(dir.at("new.exe"), dir.at("held.exe")));
      e = renameFilePatiently(dir.at("new.exe"), dir.at("held.exe"), 10000000000);
    } else {
      e = writeFilePatiently(dir.at("held.exe"), "written", 0755, 10000000000);
    }
    release.join();
    EXPECT_FALSE(e) << e.message();
  }
  EXPECT_EQ(slurp(held), "written");
}

// A real refusal (here: a folder, which no rename by handle opens) is no
// file in use: it fails at once, without the wait and its line.
TEST(HoldForRename, ARealRefusalFailsAtOnce) {
  TempDir dir;
  std::filesystem::create_directories(dir.native() + "/folder");
  int waits = 0;
  Result<std::unique_ptr<HeldFile>> held =
      holdForRename(dir.at("folder"), 10000000000, [&waits] { waits++; });
  EXPECT_FALSE(held.ok());
  EXPECT_EQ(waits, 0);
}

// Held for a rename, the file keeps out a scanner that would open it
// without delete sharing, and is renamed by its handle at once.
TEST(HoldForRename, OutlastsAScannerAndThenKeepsItOut) {
  TempDir dir;
  const std::wstring file = std::filesystem::path(dir.native() + "/new.exe").wstring();
  spit(dir.native() + "/new.exe", "new");
  auto scan = [&file] {
    return CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
  };
  HANDLE scanner = scan();
  ASSERT_NE(scanner, INVALID_HANDLE_VALUE);
  std::thread release([scanner] {
    Sleep(2000);
    CloseHandle(scanner);
  });
  int waits = 0;
  Result<std::unique_ptr<HeldFile>> held =
      holdForRename(dir.at("new.exe"), 10000000000, [&waits] { waits++; });
  release.join();
  ASSERT_TRUE(held.ok()) << held.error().message();
  EXPECT_EQ(waits, 1);

  HANDLE late = scan();
  EXPECT_EQ(late, INVALID_HANDLE_VALUE);
  if (late != INVALID_HANDLE_VALUE) CloseHandle(late);
  EXPECT_FALSE((*held)->renameTo(dir.at("BrambleHolt.exe")));
  held->reset();
  EXPECT_EQ(slurp(dir.native() + "/BrambleHolt.exe"), "new");
  EXPECT_FALSE(pathExists(dir.native() + "/new.exe"));
}
#endif

TEST(OwnPaths, AreInWindowsForm) {
  Result<std::string> self = ownExecutablePath();
  ASSERT_TRUE(self.ok());
  EXPECT_NE(self->find("unit_tests"), std::string::npos);
  EXPECT_EQ(self->find('/'), std::string::npos);
  Result<std::string> cwd = currentDir();
  ASSERT_TRUE(cwd.ok());
  EXPECT_EQ(cwd->find('/'), std::string::npos);
}

}  // namespace
