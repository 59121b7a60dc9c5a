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
constexpr uint32_t kResourceDirectory = 2;
constexpr uint32_t kCertificateDirectory = 4;
constexpr uint32_t kRtVersion = 16;
// Beyond what any real image holds: a bound on work for hostile bytes.
constexpr size_t kMaxImports = 4096;
constexpr size_t kMaxNameLength = 512;
constexpr uint64_t kMaxResourceEntries = 4096;
constexpr uint32_t kMaxVersionInfo = 65536;

// And of the ELF format (the System V ABI).
constexpr uint8_t kElfClass32 = 1;
constexpr uint8_t kElfClass64 = 2;
constexpr uint8_t kElfDataLsb = 1;
constexpr uint16_t kElfTypeExec = 2;
constexpr uint16_t kElfTypeDyn = 3;
constexpr uint32_t kElfLoadSegment = 1;

// Little-endian reads of an image, checked against its size by has(). A
// read that fails yields zeros and is kept as error(), which the public
// functions report in place of their verdict.
class Bytes {
 public:
  explicit Bytes(ImageBytes& source) : source_(source), size_(source.size()) {}
  uint64_t size() const { return size_; }
  bool has(uint64_t offset, uint64_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }
  // Up to `length` bytes at `offset`, fewer at the end.
  std::string_view view(uint64_t offset, uint64_t length) {
    if (offset >= size_ || error_) return {};
    Result<std::string_view> r =
        source_.read(offset, static_cast<size_t>(std::min(length, size_ - offset)));
    if (!r.ok()) {
      error_ = r.error();
      return {};
    }
    return *r;
  }
  uint64_t read(uint64_t offset, int width) {
    std::string_view v = view(offset, width);
    if (v.size() != static_cast<size_t>(width)) return 0;
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; i--) value = (value << 8) | static_cast<unsigned char>(v[i]);
    return value;
  }
  uint8_t u8(uint64_t offset) { return static_cast<uint8_t>(read(offset, 1)); }
  uint16_t u16(uint64_t offset) { return static_cast<uint16_t>(read(offset, 2)); }
  uint32_t u32(uint64_t offset) { return static_cast<uint32_t>(read(offset, 4)); }
  uint64_t u64(uint64_t offset) { return read(offset, 8); }
  const Error& error() const { return error_; }

 private:
  ImageBytes& source_;
  uint64_t size_;
  Error error_;
};

class MemoryImage : public ImageBytes {
 public:
  explicit MemoryImage(std::string_view data) : data_(data) {}
  uint64_t size() const override { return data_.size(); }
  Result<std::string_view> read(uint64_t offset, size_t length) override {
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
Result<PeHeaders> parsePe(Bytes& b) {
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

Error checkPe(Bytes& b, uint16_t machine) {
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

Error checkElf(Bytes& b, const ProgramKind& kind) {
  const bool wide = kind.elf64;
  const uint64_t headerSize = wide ? 64 : 52;
  if (!b.has(0, headerSize) || b.view(0, 4) !=
                                   "\x7f"
                                   "ELF")
    return elfError("no ELF header");
  if (b.u8(4) != (wide ? kElfClass64 : kElfClass32)) return elfError("another class");
  if (b.u8(5) != kElfDataLsb) return elfError("another byte order");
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

Error checkProgramImage(ImageBytes& bytes, const ProgramKind& kind) {
  Bytes b(bytes);
  Error e;
  if (kind.format == ImageFormat::Pe) {
    e = checkPe(b, kind.machine);
  } else if (!(kind.scripts && b.view(0, 2) == "#!")) {
    e = checkElf(b, kind);
  }
  return b.error() ? b.error() : e;
}

Error checkProgramImage(std::string_view bytes, const ProgramKind& kind) {
  MemoryImage image(bytes);
  return checkProgramImage(image, kind);
}

namespace {

Result<std::vector<std::string>> importsOf(Bytes& b) {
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
    std::string_view rest = b.view(nameAt, kMaxNameLength);
    size_t end = rest.find('\0');
    if (end == std::string_view::npos || end == 0) return peError("bad import name");
    names.emplace_back(rest.substr(0, end));
  }
  return peError("too many imports");
}

// One block of a VS_VERSIONINFO tree: wLength, wValueLength, wType, a
// UTF-16 key, the value and the children, each on a 4-byte boundary.
struct VersionBlock {
  std::string_view key;       // UTF-16, without its NUL
  std::string_view value;     // raw bytes
  std::string_view children;  // raw bytes
};

uint16_t le16(std::string_view data, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(data[at]) |
                               static_cast<unsigned char>(data[at + 1]) << 8);
}

size_t align4(size_t at) {
  return (at + 3) & ~size_t{3};
}

// The block at the start of `data`, and the size it takes up there; false
// when it does not fit.
bool versionBlock(std::string_view data, VersionBlock* block, size_t* taken) {
  if (data.size() < 6) return false;
  const size_t length = le16(data, 0);
  const size_t valueLength = le16(data, 2);
  const bool text = le16(data, 4) == 1;
  if (length < 6 || length > data.size()) return false;
  data = data.substr(0, length);
  size_t at = 6;
  for (;; at += 2) {
    if (at + 2 > data.size()) return false;
    if (le16(data, at) == 0) break;
  }
  block->key = data.substr(6, at - 6);
  at = std::min(align4(at + 2), data.size());
  // Some compilers count a text value in bytes, not characters: clamped.
  const size_t valueBytes = std::min(text ? valueLength * 2 : valueLength, data.size() - at);
  block->value = data.substr(at, valueBytes);
  block->children = data.substr(std::min(align4(at + valueBytes), data.size()));
  *taken = align4(length);
  return true;
}

// UTF-16 text as UTF-8, up to its first NUL; unpaired surrogates become U+FFFD.
std::string utf8(std::string_view utf16) {
  std::string out;
  for (size_t i = 0; i + 1 < utf16.size(); i += 2) {
    uint32_t c = le16(utf16, i);
    if (c == 0) break;
    if (c >= 0xd800 && c < 0xdc00 && i + 3 < utf16.size() && le16(utf16, i + 2) >= 0xdc00 &&
        le16(utf16, i + 2) < 0xe000) {
      c = 0x10000 + ((c - 0xd800) << 10) + (le16(utf16, i + 2) - 0xdc00);
      i += 2;
    } else if (c >= 0xd800 && c < 0xe000) {
      c = 0xfffd;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xc0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xe0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3f));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

// Calls `each` on every block in `children`, in order, until it returns true.
template <class Each>
bool eachBlock(std::string_view children, Each each) {
  while (!children.empty()) {
    VersionBlock block;
    size_t taken = 0;
    if (!versionBlock(children, &block, &taken) || taken == 0) return false;
    if (each(block)) return true;
    children.remove_prefix(std::min(taken, children.size()));
  }
  return false;
}

Result<ProgramIdentity> identityOfVersionInfo(std::string_view data) {
  VersionBlock root;
  size_t taken = 0;
  if (!versionBlock(data, &root, &taken) || utf8(root.key) != "VS_VERSION_INFO") {
    return peError("no VS_VERSIONINFO");
  }
  ProgramIdentity id;
  bool found = eachBlock(root.children, [&](const VersionBlock& info) {
    if (utf8(info.key) != "StringFileInfo") return false;
    // The first string table decides.
    return eachBlock(info.children, [&](const VersionBlock& table) {
      eachBlock(table.children, [&](const VersionBlock& entry) {
        // Keys compared as UTF-8: a UTF-16 literal in this program would
        // read as a version block to a scan of its bytes.
        const std::string key = utf8(entry.key);
        if (key == "OriginalFilename") id.originalFilename = utf8(entry.value);
        if (key == "ProductName") id.productName = utf8(entry.value);
        return false;
      });
      return true;
    });
  });
  if (!found || id.originalFilename.empty() || id.productName.empty()) {
    return peError("no OriginalFilename or ProductName in the version block");
  }
  return id;
}

// The first entry of the resource directory at `at` (an offset from the
// start of the resources) with ID `id`, or the first of all when `id` is
// negative: its offset, the high bit set for a subdirectory.
bool resourceEntry(Bytes& b, uint64_t base, uint64_t at, int64_t id, uint32_t* offset) {
  if (!b.has(base + at, 16)) return false;
  const uint64_t named = b.u16(base + at + 12);
  const uint64_t ids = b.u16(base + at + 14);
  if (named + ids > kMaxResourceEntries) return false;
  for (uint64_t i = 0; i < named + ids; i++) {
    const uint64_t entry = base + at + 16 + i * 8;
    if (!b.has(entry, 8)) return false;
    const uint32_t name = b.u32(entry);
    if (id >= 0 && (i < named || name != static_cast<uint32_t>(id))) continue;
    *offset = b.u32(entry + 4);
    return true;
  }
  return false;
}

Result<ProgramIdentity> peIdentity(Bytes& b) {
  Result<PeHeaders> h = parsePe(b);
  if (!h.ok()) return h.error();
  if (h->directories.size() <= kResourceDirectory) return peError("no resources");
  const DataDirectory& dir = h->directories[kResourceDirectory];
  uint64_t base = 0;
  if (dir.address == 0 || !fileOffset(*h, dir.address, &base)) return peError("no resources");
  // Type, name, language: each level's entry a subdirectory but the last.
  uint64_t at = 0;
  for (int level = 0; level < 3; level++) {
    uint32_t offset = 0;
    if (!resourceEntry(b, base, at, level == 0 ? int64_t{kRtVersion} : int64_t{-1}, &offset) ||
        ((offset & 0x80000000u) != 0) != (level < 2)) {
      return peError("no version resource");
    }
    at = offset & 0x7fffffffu;
  }
  if (!b.has(base + at, 16)) return peError("no version resource");
  const uint32_t dataRva = b.u32(base + at);
  const uint32_t dataSize = b.u32(base + at + 4);
  uint64_t dataAt = 0;
  if (dataSize > kMaxVersionInfo || !fileOffset(*h, dataRva, &dataAt) || !b.has(dataAt, dataSize)) {
    return peError("version resource outside the file");
  }
  return identityOfVersionInfo(std::string(b.view(dataAt, dataSize)));
}

Result<ProgramIdentity> markerIdentity(std::string_view bytes) {
  for (size_t at = bytes.find(kBuildMarkerPrefix); at != std::string_view::npos;
       at = bytes.find(kBuildMarkerPrefix, at + 1)) {
    std::string_view line = bytes.substr(at + kBuildMarkerPrefix.size());
    line = line.substr(0, std::min(line.find('\n'), line.find('\0')));
    constexpr std::string_view kProduct = "; ProductName=";
    const size_t split = line.find(kProduct);
    if (split == std::string_view::npos || split == 0 || split + kProduct.size() == line.size()) {
      continue;
    }
    return ProgramIdentity{std::string(line.substr(0, split)),
                           std::string(line.substr(split + kProduct.size()))};
  }
  return Error("no build marker");
}

}  // namespace

Result<std::vector<std::string>> peImports(ImageBytes& bytes) {
  Bytes b(bytes);
  Result<std::vector<std::string>> names = importsOf(b);
  if (b.error()) return b.error();
  return names;
}

Result<std::vector<std::string>> peImports(std::string_view bytes) {
  MemoryImage image(bytes);
  return peImports(image);
}

Result<ProgramIdentity> programIdentity(std::string_view bytes, const ProgramKind& kind) {
  if (kind.format != ImageFormat::Pe) return markerIdentity(bytes);
  MemoryImage image(bytes);
  Bytes b(image);
  return peIdentity(b);
}
