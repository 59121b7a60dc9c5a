#pragma once

#include <optional>
#include <string>

#include "config.h"
#include "update_statement.h"

// The update statement of a keyed build, published at the program's
// address and ".sig", fetched at most once per run: the self-update and the
// mod step read the same answer.

enum class FetchOutcome {
  kNoAnswer,  // no answer at all (offline, name lookup, time-out)
  kRefused,   // an answer that is not a statement that verifies
  kFacility,  // the crypto facility failed
  kVerified,
};

struct FetchedStatement {
  FetchOutcome outcome = FetchOutcome::kNoAnswer;
  UpdateStatement statement;  // kVerified only
  std::string reason;         // why not: ours, in English; for kFacility the call and status
};

class StatementFetch {
 public:
  explicit StatementFetch(const Config& config) : config_(config) {}

  // The statement; fetched on the first call.
  const FetchedStatement& get();

 private:
  const Config& config_;
  std::optional<FetchedStatement> fetched_;
};
