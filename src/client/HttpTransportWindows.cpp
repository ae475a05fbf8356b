// HTTP and HTTPS through WinHTTP, which is part of Windows: its TLS is the system's (Schannel),
// which checks the board's certificate against the system's trusted ones and its revocation,
// and follows Windows's updates without the game being built again.
#include <windows.h>
#include <winhttp.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "base/WideText.h"
#include "client/BoardClient.h"
#include "client/HttpTransport.h"

namespace marbloon::client {

namespace {

// The answer's body past which the board is no board: its answers are a few kilobytes.
constexpr std::size_t kMostBody = std::size_t(16) << 20;

int Milliseconds(double seconds) { return static_cast<int>(seconds * 1000 + 0.5); }

HttpOutcome Failed(HttpFailure failure, std::string detail) {
  HttpOutcome outcome;
  outcome.failure = failure;
  outcome.detail = std::move(detail);
  return outcome;
}

bool Secure(DWORD error) {
  switch (error) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return true;
    default:
      return false;
  }
}

// What went wrong, while connecting and sending or while `answering`.
HttpOutcome FailureOf(DWORD error, bool answering) {
  const std::string code = "WinHTTP error " + std::to_string(error);
  if (error == ERROR_WINHTTP_OPERATION_CANCELLED || error == ERROR_INVALID_HANDLE)
    return Failed(HttpFailure::kCancelled, code);
  // Wine's WinHTTP passes on the socket's own WSAETIMEDOUT where Windows says
  // ERROR_WINHTTP_TIMEOUT.
  if (error == ERROR_WINHTTP_TIMEOUT || error == WSAETIMEDOUT)
    return Failed(answering ? HttpFailure::kReadTimeout : HttpFailure::kConnectTimeout, code);
  if (error == ERROR_WINHTTP_CANNOT_CONNECT || error == ERROR_WINHTTP_NAME_NOT_RESOLVED)
    return Failed(HttpFailure::kUnreachable, code);
  if (Secure(error)) return Failed(HttpFailure::kUntrusted, "the certificate (" + code + ")");
  if (error == ERROR_WINHTTP_CONNECTION_ERROR)
    return Failed(HttpFailure::kOther, "the connection was broken (" + code + ")");
  return Failed(HttpFailure::kOther, code);
}

class Internet {
 public:
  explicit Internet(HINTERNET handle = nullptr) : handle_(handle) {}
  ~Internet() {
    if (handle_) WinHttpCloseHandle(handle_);
  }
  Internet(const Internet&) = delete;
  Internet& operator=(const Internet&) = delete;
  HINTERNET get() const { return handle_; }

 private:
  HINTERNET handle_;
};

// The answer's headers, from the status line's CR LF on, one "Name: value" a line.
void ReadHeaders(HINTERNET request, HttpAnswer& answer) {
  DWORD bytes = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                      WINHTTP_NO_OUTPUT_BUFFER, &bytes, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return;
  std::wstring raw(bytes / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                           raw.data(), &bytes, WINHTTP_NO_HEADER_INDEX))
    return;
  raw.resize(bytes / sizeof(wchar_t));
  const std::string text = Narrow(raw);
  std::size_t start = text.find("\r\n");  // past the status line
  while (start != std::string::npos && start + 2 < text.size()) {
    start += 2;
    const std::size_t end = text.find("\r\n", start);
    const std::string line =
        text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      const std::size_t value = line.find_first_not_of(' ', colon + 1);
      answer.headers.emplace_back(line.substr(0, colon),
                                  value == std::string::npos ? "" : line.substr(value));
    }
    start = end;
  }
}

HttpOutcome ExchangeOn(HINTERNET request, const HttpRequest& wanted, const Timeouts& timeouts) {
  std::string headers;
  for (const auto& [name, value] : wanted.headers) headers += name + ": " + value + "\r\n";
  if (!wanted.contentType.empty()) headers += "Content-Type: " + wanted.contentType + "\r\n";
  const std::wstring wide = Widen(headers);
  // No redirect: a board that moved says so, rather than the run going elsewhere.
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  // The wait for the answer's head has a time-out of its own besides the session's.
  DWORD answer = static_cast<DWORD>(Milliseconds(timeouts.readSeconds));
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &answer, sizeof answer);
  const auto size = static_cast<DWORD>(wanted.body.size());
  if (!WinHttpSendRequest(request, wide.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : wide.c_str(),
                          static_cast<DWORD>(wide.size()),
                          size ? const_cast<char*>(wanted.body.data()) : nullptr, size, size, 0))
    return FailureOf(GetLastError(), false);
  if (!WinHttpReceiveResponse(request, nullptr)) return FailureOf(GetLastError(), true);

  HttpOutcome outcome;
  DWORD status = 0;
  DWORD length = sizeof status;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &length, WINHTTP_NO_HEADER_INDEX))
    return FailureOf(GetLastError(), true);
  outcome.answer.status = static_cast<int>(status);
  ReadHeaders(request, outcome.answer);

  for (;;) {
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request, &available)) return FailureOf(GetLastError(), true);
    if (available == 0) break;
    std::string& body = outcome.answer.body;
    if (body.size() + available > kMostBody)
      return Failed(HttpFailure::kOther, "its answer is larger than any board's");
    const std::size_t at = body.size();
    body.resize(at + available);
    DWORD read = 0;
    if (!WinHttpReadData(request, body.data() + at, available, &read))
      return FailureOf(GetLastError(), true);
    body.resize(at + read);
    if (read == 0) break;
  }
  return outcome;
}

// One exchange, on a thread of its own: closing the request's handle does not end a blocked
// call everywhere (not under Wine), so cancel() ends the wait for it instead, and the thread
// finishes by itself within its time-outs.
struct Call {
  std::mutex mutex;
  std::condition_variable over;
  bool finished = false;
  bool cancelled = false;
  HINTERNET request = nullptr;  // while under way, for cancel() to close
  HttpOutcome outcome;
};

HttpOutcome Run(const BoardAddress& address, const Timeouts& timeouts, const HttpRequest& request,
                Call& call) {
  // A session and a connection per exchange, as the Linux client keeps none alive.
  Internet session(WinHttpOpen(L"Marbloon", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session.get()) return FailureOf(GetLastError(), false);
  const int connect = Milliseconds(timeouts.connectSeconds);
  if (!WinHttpSetTimeouts(session.get(), connect, connect, Milliseconds(timeouts.writeSeconds),
                          Milliseconds(timeouts.readSeconds)))
    return FailureOf(GetLastError(), false);
  Internet connection(WinHttpConnect(session.get(), Widen(address.host).c_str(),
                                     static_cast<INTERNET_PORT>(address.port), 0));
  if (!connection.get()) return FailureOf(GetLastError(), false);
  HINTERNET handle = WinHttpOpenRequest(
      connection.get(), Widen(request.method).c_str(), Widen(request.target).c_str(), nullptr,
      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, address.https ? WINHTTP_FLAG_SECURE : 0);
  if (!handle) return FailureOf(GetLastError(), false);
  {
    std::lock_guard lock(call.mutex);
    if (call.cancelled) {
      WinHttpCloseHandle(handle);
      return Failed(HttpFailure::kCancelled, "cut off");
    }
    call.request = handle;
  }
  HttpOutcome outcome = ExchangeOn(handle, request, timeouts);
  std::lock_guard lock(call.mutex);
  // Closed here unless cancel() closed it already.
  if (call.request) WinHttpCloseHandle(call.request);
  call.request = nullptr;
  return outcome;
}

class WinHttpTransport : public HttpTransport {
 public:
  WinHttpTransport(const BoardAddress& address, const Timeouts& timeouts)
      : address_(address), timeouts_(timeouts) {}

  HttpOutcome exchange(const HttpRequest& request) override {
    auto call = std::make_shared<Call>();
    {
      std::lock_guard lock(mutex_);
      call_ = call;
    }
    std::thread([call, address = address_, timeouts = timeouts_, request] {
      HttpOutcome outcome = Run(address, timeouts, request, *call);
      std::lock_guard lock(call->mutex);
      call->outcome = std::move(outcome);
      call->finished = true;
      call->over.notify_all();
    }).detach();
    HttpOutcome outcome;
    {
      std::unique_lock lock(call->mutex);
      call->over.wait(lock, [&call] { return call->finished || call->cancelled; });
      outcome =
          call->finished ? std::move(call->outcome) : Failed(HttpFailure::kCancelled, "cut off");
    }
    std::lock_guard lock(mutex_);
    if (call_ == call) call_.reset();
    return outcome;
  }

  void cancel() override {
    std::shared_ptr<Call> call;
    {
      std::lock_guard lock(mutex_);
      call = call_;
    }
    if (!call) return;
    std::lock_guard lock(call->mutex);
    call->cancelled = true;
    // Where closing the handle ends the blocked call (Windows), the thread ends at once too.
    if (call->request) WinHttpCloseHandle(call->request);
    call->request = nullptr;
    call->over.notify_all();
  }

 private:
  BoardAddress address_;
  Timeouts timeouts_;
  std::mutex mutex_;
  std::shared_ptr<Call> call_;  // the exchange under way, for cancel()
};

}  // namespace

std::unique_ptr<HttpTransport> MakeHttpTransport(const BoardAddress& address,
                                                 const Timeouts& timeouts) {
  return std::make_unique<WinHttpTransport>(address, timeouts);
}

}  // namespace marbloon::client
