#pragma once

#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

namespace marbloon::testing {

// When MARBLOON_CONTRACT_LOG names a file, every answer `client` gets is added to it as one
// line of JSON (the request's method and path, the answer's status, headers and body), for
// the contract test to check against the API's description. Each line is one write to a file
// opened for appending, so tests running at once do not mix their lines.
inline void RecordAnswers(httplib::Client& client) {
  const char* file = std::getenv("MARBLOON_CONTRACT_LOG");
  if (!file || !*file) return;
  const std::string path = file;
  client.set_logger([path](const httplib::Request& req, const httplib::Response& res) {
    nlohmann::json headers = nlohmann::json::object();
    for (const auto& [name, value] : res.headers) headers[name] = value;
    std::string target = req.path;
    if (const std::size_t query = target.find('?'); query != std::string::npos)
      target.resize(query);
    const nlohmann::json line = {{"method", req.method},
                                 {"path", target},
                                 {"status", res.status},
                                 {"headers", headers},
                                 {"body", res.body}};
    const std::string text =
        line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    static_cast<void>(::write(fd, text.data(), text.size()));
    ::close(fd);
  });
}

}  // namespace marbloon::testing
