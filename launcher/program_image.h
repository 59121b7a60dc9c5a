#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

// Program files read as bytes, the way the system's loader reads them before
// it maps anything. Pure parsing: nothing here touches the system.

enum class ImageFormat { Pe, Elf };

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

// The DLL names that a PE image imports at load time (its import table, not
// the delay-loaded ones), as the table spells them, in its order. An error
// when the headers or the table do not parse; an image without imports
// gives an empty list.
Result<std::vector<std::string>> peImports(std::string_view bytes);
