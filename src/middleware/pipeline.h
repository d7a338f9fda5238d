// The request chain every request passes before its route: recovery,
// the request logger, CORS; and the error handler that answers failures.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "http/context.h"

namespace middleware {

// Turns a failure that escapes the rest of the chain (an exception) into the
// request's error; no stack trace is written.
http::Handler Recovery();

// One "request" record per request: method, path, status, duration, ip.
http::Handler RequestLogger();

// Allows any origin; answers pre-flight requests itself.
http::Handler CORS();
// The headers CORS puts on every answer, for answers written outside the chain.
std::vector<std::pair<std::string, std::string>> CORSAnswerHeaders();

// Answers an error returned by the chain with the common error body.
void ErrorHandler(http::Context& c, const core::Error& error);

}  // namespace middleware
