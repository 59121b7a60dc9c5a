#include "program_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "loader.h"
#include "pe_builder.h"
#include "testutil.h"

namespace {

const ProgramKind kX64{ImageFormat::Pe, kMachineAmd64};

struct ImageCase {
  const char* label;
  std::string (*bytes)();
  bool accepted;
};

void PrintTo(const ImageCase& c, std::ostream* os) {
  *os << c.label;
}

class ProgramImagePe : public testing::TestWithParam<ImageCase> {};

TEST_P(ProgramImagePe, OnlyAWholeX64ProgramPasses) {
  Error e = checkProgramImage(GetParam().bytes(), kX64);
  EXPECT_EQ(e.ok(), GetParam().accepted) << e.message();
}

std::string cut(std::string bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Images, ProgramImagePe,
    testing::Values(
        ImageCase{"whole", [] { return PeBuilder().build(); }, true},
        ImageCase{"signed", [] { return PeBuilder().signature(600).build(); }, true},
        ImageCase{"withDataAfterTheImage", [] { return PeBuilder().build() + "trailing"; }, true},
        ImageCase{"empty", [] { return std::string(); }, false},
        ImageCase{"zeros", [] { return std::string(4096, '\0'); }, false},
        ImageCase{"htmlPage",
                  [] { return "<!DOCTYPE html><html>" + std::string(4096, ' ') + "</html>"; },
                  false},
        ImageCase{"onlyTheDosHeader", [] { return cut(PeBuilder().build(), 0x40); }, false},
        ImageCase{"lfanewPastTheEnd", [] { return PeBuilder().lfanew(0x7fffff00).build(); }, false},
        ImageCase{"noPeSignature",
                  [] {
                    std::string b = PeBuilder().build();
                    b[0x41] = 'X';
                    return b;
                  },
                  false},
        ImageCase{"cutInTheSectionTable", [] { return cut(PeBuilder().build(), 0x160); }, false},
        ImageCase{"cutInTheLastSection",
                  [] {
                    std::string b = PeBuilder().build();
                    return cut(b, b.size() - 1);
                  },
                  false},
        ImageCase{"i386", [] { return PeBuilder().machine(kMachineI386).build(); }, false},
        ImageCase{"arm64", [] { return PeBuilder().machine(kMachineArm64).build(); }, false},
        ImageCase{"pe32Header", [] { return PeBuilder().pe32().build(); }, false},
        ImageCase{"signatureCutShort",
                  [] {
                    std::string b = PeBuilder().signature(600).build();
                    return cut(b, b.size() - 100);
                  },
                  false}),
    byLabel);

TEST(ProgramImage, A32BitMachineWantsThePe32Header) {
  const ProgramKind i386{ImageFormat::Pe, kMachineI386};
  EXPECT_TRUE(checkProgramImage(PeBuilder().machine(kMachineI386).pe32().build(), i386).ok());
  EXPECT_FALSE(checkProgramImage(PeBuilder().machine(kMachineI386).build(), i386).ok());
}

// The ELF side, on the headers of the program that runs these tests.
TEST(ProgramImage, ElfOfTheHostsClassAndMachine) {
  ProgramKind elf{ImageFormat::Elf, 62 /* x86-64 */, true, false};
  std::string header(64, '\0');
  header.replace(0, 4,
                 "\x7f"
                 "ELF");
  header[4] = 2;   // 64-bit
  header[5] = 1;   // little-endian
  header[16] = 3;  // shared object (PIE)
  header[18] = 62;
  header[54] = 56;  // program header size; none follow
  EXPECT_TRUE(checkProgramImage(header, elf).ok());

  struct {
    const char* label;
    size_t at;
    char value;
  } broken[] = {{"32-bit", 4, 1},
                {"big-endian", 5, 2},
                {"relocatable", 16, 1},
                {"aarch64", 18, static_cast<char>(183)},
                {"program headers past the end", 56, 2}};
  for (const auto& b : broken) {
    std::string bytes = header;
    bytes[b.at] = b.value;
    EXPECT_FALSE(checkProgramImage(bytes, elf).ok()) << b.label;
  }
  EXPECT_FALSE(checkProgramImage("#!/bin/sh\nexit 0\n", elf).ok());
  elf.scripts = true;
  EXPECT_TRUE(checkProgramImage("#!/bin/sh\nexit 0\n", elf).ok());
  EXPECT_FALSE(checkProgramImage("#/bin/sh\nexit 0\n", elf).ok());
}

// The builds that the tests start are programs of this machine, whole; cut
// short anywhere they are not.
TEST(ProgramImage, TheRealProgramPassesAndItsCutsDoNot) {
  const std::string program = slurp(ZELKORA_SELFUPDATE_PROGRAM);
  const ProgramKind kind = runningProgramKind();
  EXPECT_TRUE(checkProgramImage(program, kind).ok());
  for (size_t size : {size_t{64}, size_t{1024}, program.size() / 2, program.size() - 1}) {
    EXPECT_FALSE(checkProgramImage(program.substr(0, size), kind).ok()) << size;
  }
  if (kind.format == ImageFormat::Pe) {
    EXPECT_TRUE(checkProgramImage(withSignature(program, 1500), kind).ok());
  }
}

TEST(PeImports, NamesInTableOrder) {
  Result<std::vector<std::string>> names =
      peImports(PeBuilder().imports({"KERNEL32.dll", "Qt6Core.dll", "VCRUNTIME140_1.dll"}).build());
  ASSERT_TRUE(names.ok()) << names.error().message();
  EXPECT_EQ(*names,
            (std::vector<std::string>{"KERNEL32.dll", "Qt6Core.dll", "VCRUNTIME140_1.dll"}));

  Result<std::vector<std::string>> none = peImports(PeBuilder().build());
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_TRUE(none->empty());
}

TEST(PeImports, FailsOnATableOutsideTheFile) {
  std::string image = PeBuilder().imports({"A.dll", "B.dll"}).build();
  // The import section starts at 0x400: three descriptors, then the names.
  EXPECT_FALSE(peImports(cut(image, 0x400 + 30)).ok());
  EXPECT_FALSE(peImports(cut(image, 0x400 + 62)).ok());
  EXPECT_FALSE(peImports("MZ").ok());
  EXPECT_FALSE(peImports(PeBuilder().imports({"A.dll"}).importRva(0x7fff0000).build()).ok());
}

TEST(PeImports, TheRealProgramImportsOnlySystemDlls) {
  if (runningProgramKind().format != ImageFormat::Pe) GTEST_SKIP() << "an ELF build";
  Result<std::vector<std::string>> names = peImports(slurp(ZELKORA_SELFUPDATE_PROGRAM));
  ASSERT_TRUE(names.ok()) << names.error().message();
  // mingw's import libraries spell it in capitals.
  EXPECT_NE(std::find(names->begin(), names->end(), "KERNEL32.dll"), names->end())
      << testing::PrintToString(*names);
}

const ProgramIdentity kOurs{"ZELKORA-Setup.exe", "ZELKORA"};

std::string withVersion(const std::string& originalFilename, uint16_t major = 1) {
  return PeBuilder()
      .resources(versionResources(versionInfo(originalFilename, "ZELKORA", major)))
      .build();
}

TEST(ProgramIdentity, TheVersionBlockNamesTheProgram) {
  struct {
    const char* label;
    std::string image;
  } ours[] = {{"unsigned", withVersion("ZELKORA-Setup.exe")},
              {"signed", withSignature(withVersion("ZELKORA-Setup.exe"), 600)},
              {"another version", withVersion("ZELKORA-Setup.exe", 7)}};
  for (const auto& c : ours) {
    Result<ProgramIdentity> id = programIdentity(c.image, kX64);
    ASSERT_TRUE(id.ok()) << c.label << ": " << id.error().message();
    EXPECT_EQ(*id, kOurs) << c.label;
  }
  Result<ProgramIdentity> other = programIdentity(withVersion("prismlauncher.exe"), kX64);
  ASSERT_TRUE(other.ok()) << other.error().message();
  EXPECT_EQ(other->originalFilename, "prismlauncher.exe");
  EXPECT_FALSE(programIdentity(PeBuilder().build(), kX64).ok());
}

// Each case breaks one link of the walk; none may crash or read past the
// bytes (the sanitizer build checks that).
TEST(ProgramIdentity, AMalformedResourceWalkIsNoIdentity) {
  const std::string info = versionInfo("ZELKORA-Setup.exe", "ZELKORA", 1);
  const std::string good = versionResources(info);
  struct {
    const char* label;
    size_t at;
    uint64_t value;
    int width;
  } broken[] = {
      {"too many root entries", 12, 0xffff, 2},
      {"no RT_VERSION", 16, 3, 4},
      {"type directory outside", 20, 0x8000fff0u, 4},
      {"a data entry where a directory belongs", 20, kTypeDirAt, 4},
      {"a directory that loops to the root", kNameDirAt + 20, 0x80000000u, 4},
      {"data outside the image", kDataEntryAt, 0x7fff0000u, 4},
      {"data larger than any version block", kDataEntryAt + 4, 0x7fffffffu, 4},
      {"block longer than its data", kVersionAt, 0xfff0, 2},
      {"block shorter than its header", kVersionAt, 4, 2},
      {"another root key", kVersionAt + 6, 'W', 1},
  };
  for (const auto& b : broken) {
    std::string resources = good;
    putLe(resources, b.at, b.value, b.width);
    std::string image = PeBuilder().resources(resources).build();
    EXPECT_FALSE(programIdentity(image, kX64).ok()) << b.label;
  }
  // A string table whose entries' lengths lead nowhere ends the walk.
  std::string zeroLength = good;
  const size_t table = zeroLength.find(utf16("041204b0"));
  ASSERT_NE(table, std::string::npos);
  putLe(zeroLength, table + 18, 0, 2);  // the first entry, after the table's key
  EXPECT_FALSE(programIdentity(PeBuilder().resources(zeroLength).build(), kX64).ok());
}

TEST(ProgramIdentity, ElsewhereAMarkerLine) {
  const ProgramKind elf{ImageFormat::Elf, 62, true, true};
  const std::string marker =
      std::string(kBuildMarkerPrefix) + "ZELKORA-Setup.exe; ProductName=ZELKORA";
  struct {
    const char* label;
    std::string bytes;
    bool found;
  } cases[] = {
      {"in a script", "#!/bin/sh\n" + marker + "\nexit 0\n", true},
      {"after a bare prefix, ended by a NUL",
       std::string(kBuildMarkerPrefix) + std::string(1, '\0') + marker + std::string(1, '\0'),
       true},
      {"none", "#!/bin/sh\nexit 0\n", false},
      {"no product", std::string(kBuildMarkerPrefix) + "ZELKORA-Setup.exe\n", false},
      {"empty product", std::string(kBuildMarkerPrefix) + "ZELKORA-Setup.exe; ProductName=\n",
       false},
  };
  for (const auto& c : cases) {
    Result<ProgramIdentity> id = programIdentity(c.bytes, elf);
    EXPECT_EQ(id.ok(), c.found) << c.label;
    if (id.ok()) {
      EXPECT_EQ(*id, kOurs) << c.label;
    }
  }
}

// Our own build names itself, through its version block or its marker.
TEST(ProgramIdentity, OfTheRealProgram) {
  Result<ProgramIdentity> id =
      programIdentity(slurp(ZELKORA_SELFUPDATE_PROGRAM), runningProgramKind());
  ASSERT_TRUE(id.ok()) << id.error().message();
  EXPECT_EQ(*id, kOurs);
}

}  // namespace
