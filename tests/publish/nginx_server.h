// Debian's nginx serving a catalog with the project's site (server/nginx/vortel.conf) on
// 127.0.0.1 at a free port: a child process in the foreground with its own prefix, pid file,
// logs and temporary folders in a scratch folder, stopped by its pid.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace vortel::test {

// True when nginx is installed.
bool haveNginx();

class NginxServer {
  public:
    // Serves root (a catalog's "current" link) with workers worker processes.
    explicit NginxServer(const std::string& root, int workers = 1);
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;
    ~NginxServer();

    bool ok() const { return pid_ > 0; }
    const std::string& problem() const { return problem_; }  // why it did not start
    int port() const { return port_; }
    std::string baseUrl() const;  // "http://127.0.0.1:PORT/"
    pid_t pid() const { return pid_; }

    // The access log, one request a line: "STATUS METHOD URI RANGE BYTES" (RANGE "-" when none).
    std::vector<std::string> accessLog() const;

  private:
    bool startOn(int port, const std::string& root, int workers);
    void stop();

    TempDir scratch_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string problem_;
};

}  // namespace vortel::test
