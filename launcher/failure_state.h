#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"

// Failures that a download cannot mend by being made again at once: a
// launcher whose files are not whole right after the install (an antivirus
// false positive), an archive that cannot be unpacked, a new build of this
// program that the system would not start. Kept in the base directory as
// kFailureStateFile, so that no start repeats the same download and the
// GitHub request before it: the shared 60 requests an hour of a PC bang are
// everyone's. Deleting the folder forgets them.
constexpr std::string_view kFailureStateFile = "zelkora-failures.txt";

enum class FailureKind { Launcher, Program };

struct Failure {
  // The download: the release asset's or the program's address, and the
  // SHA-256 of its bytes (lower-case hex).
  std::string release;
  std::string digest;
  // The file that was not whole, relative to the base directory; empty when
  // the download as a whole failed.
  std::string file;
  // Seconds since 1970 of the last failure, and how many in a row.
  int64_t at = 0;
  int tries = 0;
  bool operator==(const Failure&) const = default;
};

// The failure remembered for `kind` in `dir`; nothing when there is none or
// the state cannot be read (a state that is lost only costs a retry).
std::optional<Failure> readFailure(const std::string& dir, FailureKind kind);

// Remembers `failure` for `kind`, or forgets the one remembered when
// `failure` is empty. The other kind's stays as it is.
Error writeFailure(const std::string& dir, FailureKind kind, const std::optional<Failure>& failure);

// `earlier` with one more try at `now` for the download `release` of
// `digest`; a failure of another download starts counting anew.
Failure failedAgain(const std::optional<Failure>& earlier, std::string release, std::string digest,
                    std::string file, int64_t now);

// Whether the download that `failure` remembers may be tried again at `now`:
// an hour after the first failure, then a day after each later one. A clock
// that went back leaves it to be tried.
bool mayRetry(const Failure& failure, int64_t now);

// How long after the last failure the next try comes, in Korean, for the
// player ("1시간", "1일").
std::string retryWait(const Failure& failure);

// The wall clock, in seconds since 1970.
int64_t secondsNow();
