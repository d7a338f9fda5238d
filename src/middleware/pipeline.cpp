/*
 * Request-chain handlers and the error answer. Recovery, RequestLogger and CORS each wrap
 * c.Next(). Recovery turns exceptions from later handlers into failures, and RequestLogger times
 * the rest of the chain and logs after it. CORS adds headers, or answers a pre-flight itself
 * without going on. ErrorHandler takes a failure the chain returned and takes status, message and
 * code from its HTTP error when there is one. It logs the failure unless it is a refusal, then
 * writes the common error body.
 */
#include "middleware/pipeline.h"

#include <chrono>
#include <exception>
#include <string>

#include "http/client_ip.h"
#include "http/json.h"
#include "http/router.h"
#include "logging/logger.h"

namespace middleware {

namespace {

constexpr std::string_view kAllowMethods = "GET, POST, PUT, DELETE, OPTIONS";
constexpr std::string_view kAllowHeaders = "Origin, Content-Type, Accept, Authorization";

}  // namespace

http::Handler Recovery() {
  return http::Quick([](http::Context& c) -> core::Result<void> {
    // Only exceptions thrown by handlers after this one are caught. A std::exception keeps its
    // what() text; anything else becomes "unknown failure".
    try {
      return c.Next();
    } catch (const std::exception& ex) {
      return core::Fail(ex.what());
    } catch (...) {
      return core::Fail("unknown failure");
    }
  });
}

http::Handler RequestLogger() {
  return http::Quick([](http::Context& c) -> core::Result<void> {
    auto start = std::chrono::steady_clock::now();
    // The record is written after the rest of the chain returns. The result, failure or not, is
    // passed on unchanged.
    auto result = c.Next();
    auto elapsed = std::chrono::steady_clock::now() - start;
    logging::Info("request", {{"method", c.Method()},
                              {"path", c.Path()},
                              {"status", c.StatusCode()},
                              {"duration", std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed)},
                              {"ip", http::ClientIP(c)}});
    return result;
  });
}

std::vector<std::pair<std::string, std::string>> CORSAnswerHeaders() {
  return {{"Access-Control-Allow-Origin", "*"}, {"Vary", "Origin"}};
}

http::Handler CORS() {
  auto preflight = [](const http::Context& c) {
    // A pre-flight is an OPTIONS request that carries Access-Control-Request-Method. A plain
    // OPTIONS goes on down the chain.
    return c.Method() == "OPTIONS" && !c.Header("Access-Control-Request-Method").empty();
  };
  return http::Quick([preflight](http::Context& c) -> core::Result<void> {
    c.SetHeader("Access-Control-Allow-Origin", "*");
    // Vary is added to, not set, so Vary values written elsewhere are kept.
    c.AddHeader("Vary", "Origin");
    if (!preflight(c)) return c.Next();
    c.AddHeader("Vary", "Access-Control-Request-Method");
    c.AddHeader("Vary", "Access-Control-Request-Headers");
    c.SetHeader("Access-Control-Allow-Methods", std::string(kAllowMethods));
    c.SetHeader("Access-Control-Allow-Headers", std::string(kAllowHeaders));
    // The pre-flight is answered here with 204. Next is not called, so no route runs.
    return c.NoContent(204);
  }, preflight);
}

void ErrorHandler(http::Context& c, const core::Error& error) {
  const core::Error* httpError = error.HttpError();
  int status = httpError ? httpError->Status() : 500;
  std::string message = httpError ? httpError->Message() : "internal server error";
  // With no HTTP error the answer is 500 with code HTTP_500. A 404 without a code gets HTTP_404,
  // and a Bare error sends no code at all.
  std::string code = httpError && !httpError->Code().empty() ? httpError->Code() : "HTTP_" + std::to_string(status);
  if (httpError && httpError->Bare()) code.clear();
  // A refusal (a 4xx with a named code) is a deliberate answer, not a failure
  // to log; everything else is logged here, once, with the whole chain (the
  // client sees only the message).
  bool refusal = status < 500 && httpError && !httpError->Code().empty();
  if (!refusal) {
    logging::Error("request error",
                   {{"method", c.Method()}, {"path", c.Path()}, {"status", status}, {"error", error.Text()}});
  }
  (void)http::WriteErrorBody(c, status, message, code, httpError ? httpError->Details() : nullptr);
}

}  // namespace middleware
