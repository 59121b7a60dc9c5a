#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

// Program files read as bytes, the way the system's loader reads them before
// it maps anything. Pure parsing: nothing here touches the system.

enum class ImageFormat { Pe, Elf };

// An image's bytes as a parse reads them: all in memory, or taken from a
// file piece by piece, so that checking a large image reads its headers and
// tables only.
class ImageBytes {
 public:
  virtual ~ImageBytes() = default;
  virtual uint64_t size() const = 0;
  // The `length` bytes at `offset`, which lie inside size(); valid until the
  // next call. An error when they cannot be read.
  virtual Result<std::string_view> read(uint64_t offset, size_t length) = 0;
};

// The kind of program a machine runs: the image format and machine of its
// own builds (IMAGE_FILE_MACHINE_* for PE, EM_* for ELF).
struct ProgramKind {
  ImageFormat format = ImageFormat::Pe;
  uint16_t machine = 0;
  // ELF only: 64-bit class (else 32-bit), and whether a "#!" script starts
  // as a program.
  bool elf64 = true;
  bool scripts = false;
};

// No error when `bytes` are a whole program of `kind`:
// - PE: the "MZ" header, e_lfanew inside the file, "PE\0\0", the machine, a
//   PE32+ optional header (PE32 for a 32-bit machine) inside the file, every
//   section's raw data inside the file, and the certificate table, when
//   there is one, inside the file;
// - ELF: the identification, class, little-endian data, machine, an
//   executable or shared-object type, the program and section header tables
//   and every loaded segment inside the file;
// - a script starting with "#!", where `kind.scripts` allows it.
// Otherwise an error that says what failed.
Error checkProgramImage(std::string_view bytes, const ProgramKind& kind);
Error checkProgramImage(ImageBytes& bytes, const ProgramKind& kind);

// The DLL names that a PE image imports at load time (its import table, not
// the delay-loaded ones), as the table spells them, in its order. An error
// when the headers or the table do not parse; an image without imports
// gives an empty list.
Result<std::vector<std::string>> peImports(std::string_view bytes);
Result<std::vector<std::string>> peImports(ImageBytes& bytes);

// Which program a build is, as its version block names it.
struct ProgramIdentity {
  std::string originalFilename;
  std::string productName;
  bool operator==(const ProgramIdentity&) const = default;
};

// The marker line that stands for the version block in an ELF program or a
// script, which have none: "# ZELKORA-Build: OriginalFilename=NAME;
// ProductName=NAME" up to a newline or a NUL.
inline constexpr std::string_view kBuildMarkerPrefix = "# ZELKORA-Build: OriginalFilename=";

// The identity of a program of `kind`: for PE, the OriginalFilename and
// ProductName of the first string table of the version resource (the
// resource directory, then RT_VERSION, then VS_VERSIONINFO); elsewhere, the
// first marker line. An error when there is none or it does not parse.
Result<ProgramIdentity> programIdentity(std::string_view bytes, const ProgramKind& kind);
