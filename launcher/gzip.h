#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "error.h"

// Inflates a gzip stream that arrives in pieces: one member or several
// joined, as RFC 1952 allows. Output leaves in pieces through the sink given
// to feed().
class GzipInflater {
 public:
  using Sink = std::function<Error(std::string_view)>;

  GzipInflater();
  ~GzipInflater();
  GzipInflater(const GzipInflater&) = delete;
  GzipInflater& operator=(const GzipInflater&) = delete;

  // Inflates `data`; an error of the sink stops the work and is returned.
  Error feed(std::string_view data, const Sink& sink);

  // Checks that the input ended where a member ended. Empty input is an
  // empty stream.
  Error finish() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};
