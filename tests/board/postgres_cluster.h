#pragma once

#include <string>

namespace marbloon::testing {

// A PostgreSQL cluster of the tests' own in a temporary folder: made with initdb and started
// with pg_ctl as an unprivileged user (as root: nobody), reached only through a socket in that
// folder, stopped and removed at the end. Empty url() when PostgreSQL is not installed.
class PostgresCluster {
 public:
  PostgresCluster();
  ~PostgresCluster();
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

  const std::string& url() const { return url_; }
  const std::string& problem() const { return problem_; }
  // A fresh, empty database on the cluster, and its URL.
  std::string freshDatabase();

 private:
  std::string folder_;
  std::string bin_;
  std::string url_;
  std::string problem_;
  int port_ = 0;
  int databases_ = 0;
};

}  // namespace marbloon::testing
