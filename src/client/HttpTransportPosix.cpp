/*
 * Carries one HTTP exchange at a time over cpp-httplib and turns its results into the client's own
 * outcome types. The constructor fixes address, time-outs and certificate checking once, and each
 * exchange then reuses that client. A failed call comes back as a failure kind with the library's
 * wording, not as an exception.
 */
#include <httplib.h>

#include <ctime>

#include "client/BoardClient.h"
#include "client/HttpTransport.h"

namespace marbloon::client {

namespace {

// Splits seconds into the whole seconds and microseconds that httplib's setters take: 2.5 becomes
// {2, 500000}.
std::pair<time_t, time_t> Split(double seconds) {
  const auto whole = static_cast<time_t>(seconds);
  return {whole, static_cast<time_t>((seconds - static_cast<double>(whole)) * 1e6)};
}

HttpFailure FailureOf(httplib::Error error) {
  switch (error) {
    case httplib::Error::Connection:
      return HttpFailure::kUnreachable;
    case httplib::Error::ConnectionTimeout:
      return HttpFailure::kConnectTimeout;
    case httplib::Error::Read:
      return HttpFailure::kReadTimeout;
    case httplib::Error::Write:
      return HttpFailure::kWriteTimeout;
    case httplib::Error::SSLConnection:
    case httplib::Error::SSLLoadingCerts:
    case httplib::Error::SSLServerVerification:
      return HttpFailure::kUntrusted;
    case httplib::Error::Canceled:
      return HttpFailure::kCancelled;
    default:
      return HttpFailure::kOther;
  }
}

class HttplibTransport : public HttpTransport {
 public:
  HttplibTransport(const BoardAddress& address, const Timeouts& timeouts)
      : client_(address.text()) {
    const auto [cs, cu] = Split(timeouts.connectSeconds);
    const auto [rs, ru] = Split(timeouts.readSeconds);
    const auto [ws, wu] = Split(timeouts.writeSeconds);
    client_.set_connection_timeout(cs, cu);
    client_.set_read_timeout(rs, ru);
    client_.set_write_timeout(ws, wu);
    client_.enable_server_certificate_verification(true);
    // Each exchange opens a connection of its own, so none is left idle between calls.
    client_.set_keep_alive(false);
  }

  HttpOutcome exchange(const HttpRequest& request) override {
    httplib::Headers headers(request.headers.begin(), request.headers.end());
    // Any method other than "POST" goes out as a GET, without the request's body or content type.
    httplib::Result res = request.method == "POST" ? client_.Post(request.target, headers,
                                                                  request.body, request.contentType)
                                                   : client_.Get(request.target, headers);
    HttpOutcome outcome;
    // Only a missing response counts as a failure here: a 404 or 500 is still an answer, with
    // failure left at kNone and the status for the caller to judge.
    if (!res) {
      outcome.failure = FailureOf(res.error());
      outcome.detail = httplib::to_string(res.error());
      return outcome;
    }
    outcome.answer.status = res->status;
    outcome.answer.headers.assign(res->headers.begin(), res->headers.end());
    outcome.answer.body = std::move(res->body);
    return outcome;
  }

  void cancel() override { client_.stop(); }

 private:
  httplib::Client client_;
};

}  // namespace

std::unique_ptr<HttpTransport> MakeHttpTransport(const BoardAddress& address,
                                                 const Timeouts& timeouts) {
  return std::make_unique<HttplibTransport>(address, timeouts);
}

}  // namespace marbloon::client
