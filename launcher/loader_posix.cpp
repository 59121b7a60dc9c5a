#include "loader.h"

#include <elf.h>
#include <link.h>

#include "build_identity.h"

// What the version block says of a Windows build, for the update check: an
// ELF program has no version block.
[[gnu::used]] static const char kBuildMarker[] = ZELKORA_BUILD_MARKER;

// Provided by the linker at the start of the running program's ELF header.
extern "C" const ElfW(Ehdr) __ehdr_start;

ProgramKind runningProgramKind() {
  ProgramKind kind;
  kind.format = ImageFormat::Elf;
  kind.machine = __ehdr_start.e_machine;
  kind.elf64 = __ehdr_start.e_ident[EI_CLASS] == ELFCLASS64;
  // The kernel starts a "#!" script through its interpreter.
  kind.scripts = true;
  return kind;
}

DllPlaces dllPlaces() {
  return {};
}
