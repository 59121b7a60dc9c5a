#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error.h"

// Unpacks the ZIP archive held in `archive` into the folder `dest`, which is
// made absolute against the current directory and cleaned (D below).
//
// Entries go in central-directory order, each streamed into its file. An
// entry's name is taken as raw bytes with '/' and '\' both separating
// elements, joined with D and cleaned; an entry whose path does not lie
// strictly inside D is skipped silently. A directory entry (a name ending in
// '/', or external attributes marking a directory for the host that made the
// archive) creates its folder; a failure there is ignored. A file entry
// creates its parent folders, then is written from its first byte with mode
// 0666, or 0777 when a Unix host recorded the owner-execute bit. Stored and
// deflated data are read with their length and CRC-32 checked.
//
// Entries whose path is D joined with `writtenLast` (letter case aside) are
// unpacked after all others, a file through a temporary file beside it that
// takes the name only when complete: that file appears only once the rest of
// the archive is in place. A file already at that path is removed before the
// first entry is written (an error when it stays), so that an unpack cut off
// anywhere leaves none. Every file entry's data is on the disk before that
// last rename. An empty `writtenLast` names no entry.
//
// `written`, when given, receives the file entries written, as paths
// relative to D with '\' between elements, in the order written.
//
// The first error ends the unpack; what was written before it stays. Archive
// errors read "zip: not a valid zip file", "zip: checksum error" and "zip:
// unsupported compression algorithm".
Error unpackZip(std::string_view archive, const std::string& dest,
                std::string_view writtenLast = {}, std::vector<std::string>* written = nullptr);
