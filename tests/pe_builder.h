#pragma once

// Small PE images built byte by byte, for the tests of the image reader and
// of the launcher's DLL check: two sections (code, imports), the import
// table the test asks for, optionally an attribute certificate table at the
// end, as Authenticode signing appends it.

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
    putLe(b, kNt + 6, 2, 2);  // sections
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

    const size_t table = optional + optionalSize;
    struct {
      const char* name;
      uint32_t va, rawSize, rawOffset;
    } sections[] = {{".text", 0x1000, kFileAlign, kFileAlign},
                    {".idata", 0x2000, static_cast<uint32_t>(idata.size()), 2 * kFileAlign}};
    for (size_t i = 0; i < 2; i++) {
      size_t at = table + i * 40;
      b.replace(at, std::string(sections[i].name).size(), sections[i].name);
      putLe(b, at + 8, sections[i].rawSize, 4);
      putLe(b, at + 12, sections[i].va, 4);
      putLe(b, at + 16, sections[i].rawSize, 4);
      putLe(b, at + 20, sections[i].rawOffset, 4);
    }
    std::string text(kFileAlign, '\0');
    text[0] = '\xc3';  // ret
    b += text + idata;
    return signature_ ? withSignature(b, signature_) : b;
  }

 private:
  uint16_t machine_ = kMachineAmd64;
  bool pe32_ = false;
  uint32_t lfanew_ = 0;
  std::vector<std::string> imports_;
  uint32_t importRva_ = 0;
  size_t signature_ = 0;
};
