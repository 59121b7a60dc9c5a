#include "zip_unpack.h"

#include <zip.h>

#include <memory>
#include <vector>

#include "fs.h"
#include "fs_sync.h"
#include "paths.h"

namespace {

// Windows keeps only the read-only attribute of a mode, so the execute bits
// matter on POSIX alone, where a launcher stand-in must be startable.
constexpr int kExecutableFileMode = kUnpackedFileMode | 0111;

constexpr size_t kCopyBufferSize = 1 << 18;

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
  // A read that failed has said so already, at zip_fread.
  void operator()(zip_file_t* entry) const { static_cast<void>(zip_fclose(entry)); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using EntryData = std::unique_ptr<zip_file_t, EntryCloser>;

Error notAZip() {
  return Error("zip: not a valid zip file");
}

Error archiveError(int code) {
  switch (code) {
    case ZIP_ER_CRC:
      return Error("zip: checksum error");
    case ZIP_ER_COMPNOTSUPP:
      return Error("zip: unsupported compression algorithm");
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
      return Error("zip: encrypted entries are not supported");
    case ZIP_ER_MEMORY:
      return Error("zip: out of memory");
    default:
      // Inconsistent sizes, broken deflate streams, reads past the end: the
      // archive itself is malformed.
      return notAZip();
  }
}

struct Entry {
  zip_uint64_t index = 0;
  std::string target;
  bool isDir = false;
  int mode = kUnpackedFileMode;
};

// The host that made the archive decides how its attributes read.
void readAttributes(zip_t* archive, Entry& entry, std::string_view name) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  zip_file_get_external_attributes(archive, entry.index, 0, &opsys, &attributes);
  entry.isDir = !name.empty() && name.back() == '/';
  switch (opsys) {
    case ZIP_OPSYS_DOS:
    case ZIP_OPSYS_WINDOWS_NTFS:
    case ZIP_OPSYS_VFAT:
      if (attributes & 0x10) entry.isDir = true;  // FILE_ATTRIBUTE_DIRECTORY
      break;
    case ZIP_OPSYS_UNIX:
    case ZIP_OPSYS_OS_X: {
      const zip_uint32_t mode = attributes >> 16;
      if ((mode & 0170000) == 0040000) entry.isDir = true;
      if (mode & 0100) entry.mode = kExecutableFileMode;
      break;
    }
    default:
      break;
  }
}

// Never writes more than the recorded size, so a lying entry cannot fill
// the disk; libzip checks the CRC-32 but not the length.
Error copyEntry(zip_file_t* data, zip_uint64_t size, OutputFile& out, std::vector<char>& buffer) {
  zip_uint64_t copied = 0;
  for (;;) {
    zip_int64_t n = zip_fread(data, buffer.data(), buffer.size());
    if (n < 0) return archiveError(zip_error_code_zip(zip_file_get_error(data)));
    if (n == 0) return copied == size ? Error() : notAZip();
    if (static_cast<zip_uint64_t>(n) > size - copied) return notAZip();
    copied += static_cast<zip_uint64_t>(n);
    if (Error e = out.write(std::string_view(buffer.data(), static_cast<size_t>(n)))) return e;
  }
}

// Writes one file entry to `path`, creating its parent folders first. Its
// data must be on the disk before the last entry takes its name: after a
// power cut NTFS may keep a file's name and size and lose its data, and a
// launcher file left as zeros beside a whole exe makes a launcher that never
// starts. Where the system flushes file by file that happens here, else
// once for all files before that rename.
Error writeEntry(zip_t* archive, const Entry& entry, const std::string& path,
                 std::vector<char>& buffer) {
  // Creating the file reports what matters.
  static_cast<void>(makeDirs(parentDir(path), kDirMode));

  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, entry.index, 0, &stat) != 0) {
    return archiveError(zip_error_code_zip(zip_get_error(archive)));
  }
  if ((stat.valid & ZIP_STAT_SIZE) == 0) return notAZip();
  // libzip may be built with bzip2, xz or zstd; the launcher archive never
  // needs them, and one method set on every build keeps behaviour the same.
  if ((stat.valid & ZIP_STAT_COMP_METHOD) == 0 ||
      (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE)) {
    return archiveError(ZIP_ER_COMPNOTSUPP);
  }
  EntryData data(zip_fopen_index(archive, entry.index, 0));
  if (!data) return archiveError(zip_error_code_zip(zip_get_error(archive)));

  Result<std::unique_ptr<OutputFile>> out = OutputFile::create(path, entry.mode);
  if (!out.ok()) return out.error();
  Error copied = copyEntry(data.get(), stat.size, **out, buffer);
  if (!copied && flushesFileByFile()) copied = (*out)->flush();
  // A failed close can mean data that never reached the disk.
  Error closed = (*out)->close();
  if (copied || closed) return copied ? copied : closed;
  startWriteback(path);
  return Error();
}

// The last entries take their name only once complete, so that a failure
// never leaves them behind half written.
Error writeEntryLast(zip_t* archive, const Entry& entry, const std::string& root,
                     std::vector<char>& buffer) {
  const std::string temp = entry.target + ".part";
  // A leftover of a killed run would keep its old mode; mostly there is none.
  static_cast<void>(removeFile(temp));
  Error e = writeEntry(archive, entry, temp, buffer);
  if (!e) e = syncFileSystem(root);
  if (!e) e = renameFile(temp, entry.target);
  // One that cannot be removed now is removed by the next unpack.
  if (e) static_cast<void>(removeFile(temp));
  return e;
}

}  // namespace

Error unpackZip(std::string_view bytes, const std::string& dest, std::string_view writtenLast,
                std::vector<std::string>* written) {
  // libzip reads zero bytes as an empty archive; nothing was downloaded there.
  if (bytes.empty()) return notAZip();

  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    zip_error_fini(&error);
    return archiveError(ZIP_ER_MEMORY);
  }
  Archive archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  zip_error_fini(&error);
  if (!archive) {
    zip_source_free(source);
    return notAZip();
  }

  std::string root = cleanPath(dest);
  if (!isAbsolutePath(root)) {
    Result<std::string> cwd = currentDir();
    if (!cwd.ok()) return cwd.error();
    root = absolutePath(root, *cwd);
  }
  const std::string prefix = root.ends_with('\\') ? root : root + '\\';
  const std::string lastTarget = writtenLast.empty() ? "" : joinPath({root, writtenLast});

  // An old launcher left beside a mix of old and new files would look whole
  // to the next run if this unpack were cut off.
  if (!lastTarget.empty() && fileInfo(lastTarget).ok()) {
    if (Error e = removeFile(lastTarget)) return e;
  }

  std::vector<char> buffer(kCopyBufferSize);
  std::vector<Entry> deferred;
  auto wrote = [&](const Entry& entry) {
    if (written != nullptr) written->push_back(entry.target.substr(prefix.size()));
  };
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; i++) {
    Entry entry;
    entry.index = static_cast<zip_uint64_t>(i);
    const char* rawName = zip_get_name(archive.get(), entry.index, ZIP_FL_ENC_RAW);
    if (rawName == nullptr) return notAZip();
    const std::string_view name(rawName);
    entry.target = joinPath({root, name});  // '/' and '\' both separate
    if (!entry.target.starts_with(prefix)) continue;
    readAttributes(archive.get(), entry, name);

    if (!lastTarget.empty() && samePath(entry.target, lastTarget)) {
      deferred.push_back(std::move(entry));
    } else if (entry.isDir) {
      // A folder that cannot be made fails the first file written into it.
      static_cast<void>(makeDirs(entry.target, kDirMode));
    } else if (Error e = writeEntry(archive.get(), entry, entry.target, buffer)) {
      return e;
    } else {
      wrote(entry);
    }
  }
  for (const Entry& entry : deferred) {
    if (entry.isDir) {
      static_cast<void>(makeDirs(entry.target, kDirMode));
    } else if (Error e = writeEntryLast(archive.get(), entry, root, buffer)) {
      return e;
    } else {
      wrote(entry);
    }
  }
  return Error();
}
