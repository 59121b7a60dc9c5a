#include "statement_fetch.h"

#include "http.h"

namespace {

FetchedStatement fetch(const Config& config) {
  FetchedStatement f;
  // The cap keeps an endless answer from holding the start.
  Result<HttpResponse> answer =
      httpClient().send(config.LauncherUrl + ".sig", {}, kMaxStatementSize);
  if (!answer.ok()) {
    f.outcome = FetchOutcome::kNoAnswer;
    f.reason = answer.error().message();
    return f;
  }
  if (answer->status != 200) {
    f.outcome = FetchOutcome::kRefused;
    f.reason = "HTTP " + std::to_string(answer->status);
    return f;
  }
  StatementCheck check = readStatement(answer->body, config.UpdateKeys);
  switch (check.outcome) {
    case StatementOutcome::kVerified:
      f.outcome = FetchOutcome::kVerified;
      f.statement = std::move(check.statement);
      break;
    case StatementOutcome::kFacility:
      f.outcome = FetchOutcome::kFacility;
      f.reason = std::move(check.reason);
      break;
    case StatementOutcome::kRefused:
      f.outcome = FetchOutcome::kRefused;
      f.reason = std::move(check.reason);
      break;
  }
  return f;
}

}  // namespace

const FetchedStatement& StatementFetch::get() {
  if (!fetched_) fetched_ = fetch(config_);
  return *fetched_;
}
