#pragma once

#include <string>

#include "error.h"

// Putting many files that were just written on the disk together, before
// one rename makes them count: one flush each costs a journal commit each.

// Whether each file must be flushed on its own as it is written: Windows
// flushes file by file (a flush of a whole volume needs administrator
// rights). Elsewhere syncFileSystem covers every file at once.
bool flushesFileByFile();

// Starts putting the data of the file at `path`, written and closed, on the
// disk without waiting for it, so that syncFileSystem later has little left
// to wait for. Nothing where the system has no such call; failures are of
// no matter, as syncFileSystem covers the file anyway.
void startWriteback(const std::string& path);

// Puts the data of every file written on the file system that holds
// `folder` on the disk. Nothing where flushesFileByFile() holds, as each
// file was flushed already.
Error syncFileSystem(const std::string& folder);
