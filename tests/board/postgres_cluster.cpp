/*
 * Brings up a throwaway PostgreSQL server by running its own command line tools in the shell. The
 * constructor goes through folder, initdb and start in that order; a failure is put into problem_,
 * which makes the later commands be skipped. url_ is set only after a successful start, and the
 * destructor reads it to know whether there is a server to stop. freshDatabase() needs that
 * running server and reaches it through the same folder and port.
 */
#include "postgres_cluster.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "free_port.h"

namespace marbloon::testing {

namespace {

constexpr const char* kBinaryFolder = "/usr/lib/postgresql/15/bin";

// PostgreSQL refuses to run as root. A redirection after the command still belongs to the calling
// shell, so as root the redirected log is opened by root.
std::string AsUser(const std::string& command) {
  return geteuid() == 0 ? "runuser -u nobody -- " + command : command;
}

}  // namespace

PostgresCluster::PostgresCluster() {
  bin_ = kBinaryFolder;
  if (!std::filesystem::exists(bin_ + "/initdb")) {
    problem_ = "PostgreSQL 15 is not installed (scripts/install-deps --tests installs it)";
    return;
  }
  char pattern[] = "/tmp/marbloon-pg-XXXXXX";
  if (!mkdtemp(pattern)) {
    problem_ = "no temporary folder";
    return;
  }
  folder_ = pattern;
  // mkdtemp makes a folder only its owner may enter, so nobody must own it before initdb writes
  // there.
  if (geteuid() == 0) {
    std::string own = "chown nobody " + folder_;
    if (std::system(own.c_str()) != 0) problem_ = "cannot give the folder to nobody";
  }
  port_ = FreePort();
  const std::string data = folder_ + "/data";
  const std::string init = AsUser(bin_ + "/initdb -D " + data +
                                  " -A trust -U board --no-sync -E UTF8 --locale=C.UTF-8 "
                                  "> " +
                                  folder_ + "/initdb.log 2>&1");
  if (problem_.empty() && std::system(init.c_str()) != 0)
    problem_ = "initdb failed: see " + folder_ + "/initdb.log";
  // With no listen address the port only names the socket file. -w waits until the server takes
  // connections, and fsync can be off because the data is thrown away.
  const std::string start = AsUser(
      bin_ + "/pg_ctl -D " + data + " -l " + folder_ + "/server.log -w -o \"-k " + folder_ +
      " -p " + std::to_string(port_) + " -c listen_addresses='' -c fsync=off\" start > /dev/null");
  if (problem_.empty() && std::system(start.c_str()) != 0)
    problem_ = "the cluster did not start: see " + folder_ + "/server.log";
  if (problem_.empty())
    url_ = "postgresql://board@/postgres?host=" + folder_ + "&port=" + std::to_string(port_);
}

PostgresCluster::~PostgresCluster() {
  if (folder_.empty()) return;
  const std::string stop =
      AsUser(bin_ + "/pg_ctl -D " + folder_ + "/data -m immediate -w stop > /dev/null 2>&1");
  if (!url_.empty()) static_cast<void>(std::system(stop.c_str()));
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string PostgresCluster::freshDatabase() {
  // Counts up before use: the first database is board1, the next board2.
  const std::string name = "board" + std::to_string(++databases_);
  const std::string create = AsUser(bin_ + "/createdb -h " + folder_ + " -p " +
                                    std::to_string(port_) + " -U board " + name);
  if (std::system(create.c_str()) != 0) return "";
  return "postgresql://board@/" + name + "?host=" + folder_ + "&port=" + std::to_string(port_);
}

}  // namespace marbloon::testing
