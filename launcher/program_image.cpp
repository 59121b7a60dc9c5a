#include "program_image.h"

#include <algorithm>

namespace {

// Offsets and values of the PE format (Microsoft's "PE Format" document).
constexpr uint16_t kMachineI386 = 0x014c;
constexpr uint16_t kMachineArmNt = 0x01c4;
constexpr uint16_t kMagicPe32 = 0x010b;
constexpr uint16_t kMagicPe32Plus = 0x020b;
constexpr size_t kDosHeaderSize = 0x40;
constexpr size_t kFileHeaderSize = 20;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kImportDescriptorSize = 20;
constexpr uint32_t kImportDirectory = 1;
constexpr uint32_t kCertificateDirectory = 4;
// Beyond what any real image holds: a bound on work for hostile bytes.
constexpr size_t kMaxImports = 4096;
constexpr size_t kMaxNameLength = 512;

// And of the ELF format (the System V ABI).
constexpr uint8_t kElfClass32 = 1;
constexpr uint8_t kElfClass64 = 2;
constexpr uint8_t kElfDataLsb = 1;
constexpr uint16_t kElfTypeExec = 2;
constexpr uint16_t kElfTypeDyn = 3;
constexpr uint32_t kElfLoadSegment = 1;

// Little-endian reads that fail rather than run past the bytes.
class Bytes {
 public:
  explicit Bytes(std::string_view data) : data_(data) {}
  size_t size() const { return data_.size(); }
  bool has(uint64_t offset, uint64_t length) const {
    return offset <= data_.size() && length <= data_.size() - offset;
  }
  uint64_t read(uint64_t offset, int width) const {
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; i--) {
      value = (value << 8) | static_cast<unsigned char>(data_[offset + i]);
    }
    return value;
  }
  uint16_t u16(uint64_t offset) const { return static_cast<uint16_t>(read(offset, 2)); }
  uint32_t u32(uint64_t offset) const { return static_cast<uint32_t>(read(offset, 4)); }
  uint64_t u64(uint64_t offset) const { return read(offset, 8); }
  std::string_view view(uint64_t offset, uint64_t length) const {
    return data_.substr(offset, length);
  }

 private:
  std::string_view data_;
};

struct Section {
  uint32_t virtualSize = 0;
  uint32_t virtualAddress = 0;
  uint32_t rawSize = 0;
  uint32_t rawOffset = 0;
};

struct DataDirectory {
  uint32_t address = 0;  // an RVA, except for the certificate table's file offset
  uint32_t size = 0;
};

struct PeHeaders {
  uint16_t machine = 0;
  uint16_t magic = 0;
  uint32_t sizeOfHeaders = 0;
  std::vector<Section> sections;
  std::vector<DataDirectory> directories;
};

Error peError(const std::string& what) {
  return Error("not a program for this machine: " + what);
}

// The headers, each table inside the bytes; nothing about the machine yet.
Result<PeHeaders> parsePe(const Bytes& b) {
  if (!b.has(0, kDosHeaderSize) || b.view(0, 2) != "MZ") return peError("no MZ header");
  const uint64_t nt = b.u32(0x3c);
  if (!b.has(nt, 4 + kFileHeaderSize)) return peError("e_lfanew past the end");
  if (b.view(nt, 4) != std::string_view("PE\0\0", 4)) return peError("no PE signature");
  PeHeaders h;
  const uint64_t file = nt + 4;
  h.machine = b.u16(file);
  const uint16_t sectionCount = b.u16(file + 2);
  const uint16_t optionalSize = b.u16(file + 16);
  const uint64_t optional = file + kFileHeaderSize;
  if (!b.has(optional, optionalSize) || optionalSize < 2) {
    return peError("optional header past the end");
  }
  h.magic = b.u16(optional);
  uint64_t countAt = 0;
  if (h.magic == kMagicPe32Plus) {
    countAt = 108;
  } else if (h.magic == kMagicPe32) {
    countAt = 92;
  } else {
    return peError("unknown optional header");
  }
  if (optionalSize < countAt + 4) return peError("optional header too short");
  h.sizeOfHeaders = b.u32(optional + 60);
  const uint64_t count = b.u32(optional + countAt);
  if (optionalSize < countAt + 4 + count * 8) return peError("data directories past the header");
  for (uint64_t i = 0; i < count && i < 16; i++) {
    uint64_t at = optional + countAt + 4 + i * 8;
    h.directories.push_back({b.u32(at), b.u32(at + 4)});
  }
  const uint64_t table = optional + optionalSize;
  if (!b.has(table, uint64_t{sectionCount} * kSectionHeaderSize)) {
    return peError("section table past the end");
  }
  for (uint64_t i = 0; i < sectionCount; i++) {
    uint64_t at = table + i * kSectionHeaderSize;
    h.sections.push_back({b.u32(at + 8), b.u32(at + 12), b.u32(at + 16), b.u32(at + 20)});
  }
  return h;
}

Error checkPe(const Bytes& b, uint16_t machine) {
  Result<PeHeaders> h = parsePe(b);
  if (!h.ok()) return h.error();
  if (h->machine != machine) return peError("another machine");
  const bool wide = machine != kMachineI386 && machine != kMachineArmNt;
  if (h->magic != (wide ? kMagicPe32Plus : kMagicPe32)) return peError("another optional header");
  for (const Section& s : h->sections) {
    if (s.rawSize != 0 && !b.has(s.rawOffset, s.rawSize)) {
      return peError("a section runs past the end");
    }
  }
  if (h->directories.size() > kCertificateDirectory) {
    const DataDirectory& cert = h->directories[kCertificateDirectory];
    if (cert.size != 0 && !b.has(cert.address, cert.size)) {
      return peError("the certificate table runs past the end");
    }
  }
  return Error();
}

Error elfError(const std::string& what) {
  return Error("not a program for this machine: " + what);
}

Error checkElf(const Bytes& b, const ProgramKind& kind) {
  const bool wide = kind.elf64;
  const uint64_t headerSize = wide ? 64 : 52;
  if (!b.has(0, headerSize) || b.view(0, 4) !=
                                   "\x7f"
                                   "ELF")
    return elfError("no ELF header");
  if (static_cast<uint8_t>(b.view(4, 1)[0]) != (wide ? kElfClass64 : kElfClass32)) {
    return elfError("another class");
  }
  if (static_cast<uint8_t>(b.view(5, 1)[0]) != kElfDataLsb) return elfError("another byte order");
  const uint16_t type = b.u16(16);
  if (type != kElfTypeExec && type != kElfTypeDyn) return elfError("not an executable");
  if (b.u16(18) != kind.machine) return elfError("another machine");
  const uint64_t phoff = wide ? b.u64(32) : b.u32(28);
  const uint64_t shoff = wide ? b.u64(40) : b.u32(32);
  const uint64_t fields = wide ? 54 : 42;
  const uint16_t phentsize = b.u16(fields);
  const uint16_t phnum = b.u16(fields + 2);
  const uint16_t shentsize = b.u16(fields + 4);
  const uint16_t shnum = b.u16(fields + 6);
  if (phentsize < (wide ? 56 : 32) || !b.has(phoff, uint64_t{phnum} * phentsize)) {
    return elfError("program headers past the end");
  }
  if (shoff != 0 && !b.has(shoff, uint64_t{shnum} * shentsize)) {
    return elfError("section headers past the end");
  }
  for (uint64_t i = 0; i < phnum; i++) {
    uint64_t at = phoff + i * phentsize;
    if (b.u32(at) != kElfLoadSegment) continue;
    uint64_t offset = wide ? b.u64(at + 8) : b.u32(at + 4);
    uint64_t size = wide ? b.u64(at + 32) : b.u32(at + 16);
    if (!b.has(offset, size)) return elfError("a segment runs past the end");
  }
  return Error();
}

// The file offset of an RVA, through the section that holds it.
bool fileOffset(const PeHeaders& h, uint64_t rva, uint64_t* offset) {
  if (rva < h.sizeOfHeaders) {
    *offset = rva;
    return true;
  }
  for (const Section& s : h.sections) {
    uint64_t extent = std::max(s.virtualSize, s.rawSize);
    if (rva >= s.virtualAddress && rva - s.virtualAddress < extent) {
      uint64_t within = rva - s.virtualAddress;
      if (within >= s.rawSize) return false;  // zero-filled, never in the file
      *offset = s.rawOffset + within;
      return true;
    }
  }
  return false;
}

}  // namespace

Error checkProgramImage(std::string_view bytes, const ProgramKind& kind) {
  Bytes b(bytes);
  if (kind.format == ImageFormat::Pe) return checkPe(b, kind.machine);
  if (kind.scripts && bytes.substr(0, 2) == "#!") return Error();
  return checkElf(b, kind);
}

Result<std::vector<std::string>> peImports(std::string_view bytes) {
  Bytes b(bytes);
  Result<PeHeaders> h = parsePe(b);
  if (!h.ok()) return h.error();
  std::vector<std::string> names;
  if (h->directories.size() <= kImportDirectory) return names;
  const DataDirectory& dir = h->directories[kImportDirectory];
  if (dir.address == 0 || dir.size == 0) return names;
  uint64_t at = 0;
  if (!fileOffset(*h, dir.address, &at)) return peError("import table outside the file");
  // The table ends with a descriptor of zeros; the directory's size is not
  // always exact, so the terminator decides.
  for (size_t i = 0; i < kMaxImports; i++, at += kImportDescriptorSize) {
    if (!b.has(at, kImportDescriptorSize)) return peError("import table past the end");
    const uint32_t nameRva = b.u32(at + 12);
    if (nameRva == 0) return names;
    uint64_t nameAt = 0;
    if (!fileOffset(*h, nameRva, &nameAt) || !b.has(nameAt, 1)) {
      return peError("import name outside the file");
    }
    std::string_view rest = bytes.substr(nameAt, kMaxNameLength);
    size_t end = rest.find('\0');
    if (end == std::string_view::npos || end == 0) return peError("bad import name");
    names.emplace_back(rest.substr(0, end));
  }
  return peError("too many imports");
}
