#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <random>

namespace marbloon::testing {

// A port of 127.0.0.1 that no one listens on now. It is taken below the kernel's range for the
// ports of outgoing connections: the load tests open thousands of those, and one of them could
// take a port handed out from that range before its server binds it.
inline int FreePort() {
  int first = 32768;  // Linux's default start of that range
  if (std::FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(range, "%d", &first) != 1) first = 32768;
    std::fclose(range);
  }
  const int low = first > 12000 ? first - 10000 : 1024;
  const int high = first > 12000 ? first - 1 : 9999;
  std::random_device seed;
  std::uniform_int_distribution<int> pick(low, high);
  for (int tries = 0; tries < 200; ++tries) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int port = pick(seed);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (free) return port;
  }
  // Crowded: the kernel's choice, let go at once.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

}  // namespace marbloon::testing
