/*
 * Finds an answer's header by scanning in stored order, ignoring case; lengths are compared first,
 * so std::equal stays inside both names.
 */
#include "client/HttpTransport.h"

#include <algorithm>
#include <cctype>

namespace marbloon::client {

std::string HttpAnswer::header(const std::string& name) const {
  auto same = [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); };
  for (const auto& [key, value] : headers)
    if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), same))
      return value;
  return {};
}

}  // namespace marbloon::client
