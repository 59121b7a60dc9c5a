#pragma once

// Small PE images built byte by byte, for the tests of the image reader and
// of the launcher's DLL check: two sections (code, imports), the import
// table the test asks for, optionally a resource section and an attribute
// certificate table at the end, as Authenticode signing appends it.

#include <cstdint>
#include <string>
#include <vector>

constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kMachineI386 = 0x014c;
constexpr uint16_t kMachineArm64 = 0xaa64;

inline void putLe(std::string& bytes, size_t at, uint64_t value, int width) {
  if (bytes.size() < at + width) bytes.resize(at + width, '\0');
  for (int i = 0; i < width; i++) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

inline uint64_t getLe(const std::string& bytes, size_t at, int width) {
  uint64_t value = 0;
  for (int i = width - 1; i >= 0; i--)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The offset of data directory `index` in an image's optional header.
inline size_t dataDirectoryAt(const std::string& image, int index) {
  size_t optional = getLe(image, 0x3c, 4) + 24;
  bool pe32 = getLe(image, optional, 2) == 0x10b;
  return optional + (pe32 ? 96 : 112) + 8 * index;
}

// `image` with a certificate table of `size` bytes appended (8-byte aligned)
// and named by its data directory.
inline std::string withSignature(std::string image, size_t size) {
  image.resize((image.size() + 7) / 8 * 8, '\0');
  size_t at = image.size();
  putLe(image, at, size, 4);
  putLe(image, at + 4, 0x0200, 2);  // WIN_CERT_REVISION_2_0
  putLe(image, at + 6, 0x0002, 2);  // WIN_CERT_TYPE_PKCS_SIGNED_DATA
  image.resize(at + size, '\x30');
  size_t dir = dataDirectoryAt(image, 4);
  putLe(image, dir, at, 4);
  putLe(image, dir + 4, size, 4);
  return image;
}

inline void padTo4(std::string& bytes) {
  bytes.resize((bytes.size() + 3) / 4 * 4, '\0');
}

inline std::string utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

// One block of a VS_VERSIONINFO tree; a text value is counted in characters.
inline std::string versionBlock(const std::string& key, const std::string& value, bool text,
                                const std::vector<std::string>& children = {}) {
  std::string b(6, '\0');
  b += utf16(key) + std::string(2, '\0');
  padTo4(b);
  b += value;
  for (const std::string& child : children) {
    padTo4(b);
    b += child;
  }
  putLe(b, 0, b.size(), 2);
  putLe(b, 2, text ? value.size() / 2 : value.size(), 2);
  putLe(b, 4, text ? 1 : 0, 2);
  return b;
}

// A version block as a resource compiler writes it, with one string table.
inline std::string versionInfo(const std::string& originalFilename, const std::string& productName,
                               uint16_t major) {
  std::string fixed(52, '\0');
  putLe(fixed, 0, 0xfeef04bd, 4);
  putLe(fixed, 4, 0x00010000, 4);
  putLe(fixed, 8, uint32_t{major} << 16, 4);
  auto text = [](const std::string& key, const std::string& value) {
    return versionBlock(key, utf16(value) + std::string(2, '\0'), true);
  };
  std::string table = versionBlock(
      "041204b0", "", true,
      {text("CompanyName", "BrambleHolt"), text("FileVersion", std::to_string(major) + ".0.0"),
       text("OriginalFilename", originalFilename), text("ProductName", productName)});
  return versionBlock("VS_VERSION_INFO", fixed, false,
                      {versionBlock("StringFileInfo", "", true, {table})});
}

// Offsets in the resource section that versionResources lays out.
constexpr uint32_t kResourceRva = 0x3000;
constexpr size_t kTypeDirAt = 0x18, kNameDirAt = 0x30, kDataEntryAt = 0x48, kVersionAt = 0x58;

// A resource section at kResourceRva that holds `info` as RT_VERSION, ID 1,
// Korean: root, type and name directories, one entry each, then the data.
inline std::string versionResources(const std::string& info) {
  std::string r(kVersionAt, '\0');
  auto directory = [&r](size_t at, uint32_t id, uint32_t offset) {
    putLe(r, at + 14, 1, 2);  // one ID entry
    putLe(r, at + 16, id, 4);
    putLe(r, at + 20, offset, 4);
  };
  directory(0, 16, 0x80000000u | kTypeDirAt);  // RT_VERSION
  directory(kTypeDirAt, 1, 0x80000000u | kNameDirAt);
  directory(kNameDirAt, 0x0412, kDataEntryAt);
  putLe(r, kDataEntryAt, kResourceRva + kVersionAt, 4);
  putLe(r, kDataEntryAt + 4, info.size(), 4);
  return r + info;
}

class PeBuilder {
 public:
  PeBuilder& machine(uint16_t m) {
    machine_ = m;
    return *this;
  }
  PeBuilder& pe32() {
    pe32_ = true;
    return *this;
  }
  PeBuilder& lfanew(uint32_t value) {
    lfanew_ = value;
    return *this;
  }
  PeBuilder& imports(std::vector<std::string> names) {
    imports_ = std::move(names);
    return *this;
  }
  PeBuilder& importRva(uint32_t rva) {
    importRva_ = rva;
    return *this;
  }
  // A resource section of these bytes, at kResourceRva.
  PeBuilder& resources(std::string bytes) {
    resources_ = std::move(bytes);
    return *this;
  }
  PeBuilder& signature(size_t size) {
    signature_ = size;
    return *this;
  }

  std::string build() const {
    constexpr size_t kNt = 0x40, kFileAlign = 0x200;
    const size_t optionalSize = pe32_ ? 224 : 240;
    std::string b(kFileAlign, '\0');
    b[0] = 'M';
    b[1] = 'Z';
    putLe(b, 0x3c, lfanew_ ? lfanew_ : kNt, 4);
    b.replace(kNt, 4, std::string("PE\0\0", 4));
    putLe(b, kNt + 4, machine_, 2);
    putLe(b, kNt + 6, resources_.empty() ? 2 : 3, 2);  // sections
    putLe(b, kNt + 20, optionalSize, 2);
    putLe(b, kNt + 22, 0x0022, 2);  // executable, large-address aware
    const size_t optional = kNt + 24;
    putLe(b, optional, pe32_ ? 0x10b : 0x20b, 2);
    putLe(b, optional + 56, 0x3000, 4);      // SizeOfImage
    putLe(b, optional + 60, kFileAlign, 4);  // SizeOfHeaders
    putLe(b, optional + (pe32_ ? 92 : 108), 16, 4);

    // The import section: descriptors, then the names they point at.
    std::string idata((imports_.size() + 1) * 20, '\0');
    for (size_t i = 0; i < imports_.size(); i++) {
      putLe(idata, i * 20 + 12, 0x2000 + idata.size(), 4);
      idata += imports_[i] + '\0';
    }
    idata.resize((idata.size() + kFileAlign - 1) / kFileAlign * kFileAlign, '\0');
    if (!imports_.empty() || importRva_ != 0) {
      size_t dir = optional + (pe32_ ? 96 : 112) + 8;
      putLe(b, dir, importRva_ ? importRva_ : 0x2000, 4);
      putLe(b, dir + 4, (imports_.size() + 1) * 20, 4);
    }

    std::string rsrc = resources_;
    rsrc.resize((rsrc.size() + kFileAlign - 1) / kFileAlign * kFileAlign, '\0');
    if (!resources_.empty()) {
      size_t dir = optional + (pe32_ ? 96 : 112) + 16;
      putLe(b, dir, kResourceRva, 4);
      putLe(b, dir + 4, resources_.size(), 4);
    }

    const size_t table = optional + optionalSize;
    struct {
      const char* name;
      uint32_t va, rawSize, rawOffset;
    } sections[] = {{".text", 0x1000, kFileAlign, kFileAlign},
                    {".idata", 0x2000, static_cast<uint32_t>(idata.size()), 2 * kFileAlign},
                    {".rsrc", kResourceRva, static_cast<uint32_t>(rsrc.size()),
                     static_cast<uint32_t>(2 * kFileAlign + idata.size())}};
    for (size_t i = 0; i < (resources_.empty() ? 2 : 3); i++) {
      size_t at = table + i * 40;
      b.replace(at, std::string(sections[i].name).size(), sections[i].name);
      putLe(b, at + 8, sections[i].rawSize, 4);
      putLe(b, at + 12, sections[i].va, 4);
      putLe(b, at + 16, sections[i].rawSize, 4);
      putLe(b, at + 20, sections[i].rawOffset, 4);
    }
    std::string text(kFileAlign, '\0');
    text[0] = '\xc3';  // ret
    b += text + idata + rsrc;
    return signature_ ? withSignature(b, signature_) : b;
  }

 private:
  uint16_t machine_ = kMachineAmd64;
  bool pe32_ = false;
  uint32_t lfanew_ = 0;
  std::vector<std::string> imports_;
  uint32_t importRva_ = 0;
  std::string resources_;
  size_t signature_ = 0;
};
