#pragma once

#include <string>

#include "config.h"
#include "error.h"
#include "statement_fetch.h"

// Places the community mod "brambleholt-ui.jar" in `modsDir`.
//
// A keyed build takes it from the verified update statement of
// `statements` alone: the jar on disk with the statement's SHA-256 is
// current; else the statement's address is fetched, up to its size, and
// written only with that SHA-256. Without a verified statement nothing is
// fetched and the error says why; a statement without a mod leaves the copy
// beside the program, as a document without an address does.
Error installMod(const Config& config, const std::string& modsDir, StatementFetch& statements);
Error installMod(const Config& config, const std::string& modsDir);
