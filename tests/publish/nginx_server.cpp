/*
 * Runs a private nginx on the loopback address with the project's site file. The constructor picks
 * a free port, rewrites the site's listen and root lines, writes a configuration into a scratch
 * folder and forks nginx, then waits until the port accepts connections. If that fails, problem_
 * holds the reason, and its prefix decides whether another port is tried. The destructor stops the
 * process, and the access log can be read while it runs.
 */
#include "nginx_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "platform/descriptor.h"

namespace vortel::test {
namespace {

// A port that was free a moment ago; nginx may still lose it to another process, so the caller
// tries again on a bind failure.
int freePort() {
    platform::Descriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays zero, which lets the kernel choose one; getsockname then reads which it was.
    // A result of 0 means failure.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!socket.valid() || ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

bool accepts(int port) {
    platform::Descriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return socket.valid() && ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

void replaceOnce(std::string& text, const std::string& from, const std::string& to, std::string& problem) {
    const std::size_t at = text.find(from);
    // Requires exactly one match, so that a site file whose wording has changed stops the start
    // instead of running with the wrong port or folder.
    if (at == std::string::npos || text.find(from, at + 1) != std::string::npos) {
        problem = "the site no longer has exactly one line \"" + from + "\"";
        return;
    }
    const std::size_t end = text.find('\n', at);
    // Replaces up to the end of the line, including anything after the match. On a last line
    // without a line break the length is cut to the end of the text.
    text.replace(at, end - at, to);
}

}  // namespace

bool haveNginx() { return runCommand("test -x /usr/sbin/nginx") == 0; }

NginxServer::NginxServer(const std::string& root, int workers) {
    // The workers run as an unprivileged user when the tests run as root: they must be able to
    // reach the catalog and their own scratch folder, as on a real server.
    ::chmod(scratch_.path().c_str(), 0755);
    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
        // A new port helps only when the old one was taken, so any other problem ends the attempts
        // at once. Success sets pid_, which ends the loop.
        if (!startOn(freePort(), root, workers) && !problem_.starts_with("bind")) return;
    }
}

NginxServer::~NginxServer() { stop(); }

std::string NginxServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

bool NginxServer::startOn(int port, const std::string& root, int workers) {
    problem_.clear();
    std::string site = readFile(VORTEL_NGINX_SITE);
    replaceOnce(site, "listen 80;", "listen 127.0.0.1:" + std::to_string(port) + ";", problem_);
    if (problem_.empty()) replaceOnce(site, "root /srv/vortel/catalog/current;", "root " + root + ";", problem_);
    if (!problem_.empty()) return false;
    const std::string dir = scratch_.path();
    writeFile(dir + "/vortel.conf", site);
    // "daemon off" keeps the master in the forked child, so that its pid can be waited for and
    // signalled. Logs and temporary files go to the scratch folder.
    writeFile(dir + "/nginx.conf",
              "daemon off;\n"
              "worker_processes " + std::to_string(workers) + ";\n"
              "pid " + dir + "/nginx.pid;\n"
              "error_log " + dir + "/error.log warn;\n"
              "events { worker_connections 4096; }\n"
              "http {\n"
              "  include /etc/nginx/mime.types;\n"
              "  log_format vortel '$status $request_method $request_uri $http_range $body_bytes_sent';\n"
              "  access_log " + dir + "/access.log vortel;\n"
              "  client_body_temp_path " + dir + "/body;\n"
              "  proxy_temp_path " + dir + "/proxy;\n"
              "  fastcgi_temp_path " + dir + "/fastcgi;\n"
              "  include " + dir + "/vortel.conf;\n"
              "}\n");
    // Emptied for each attempt, so that an earlier bind failure is not taken for this one's.
    writeFile(dir + "/error.log", "");
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl("/usr/sbin/nginx", "nginx", "-p", dir.c_str(), "-c", (dir + "/nginx.conf").c_str(), "-e",
                (dir + "/error.log").c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (child < 0) {
        problem_ = "fork failed";
        return false;
    }
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < limit) {
        int status = 0;
        // Asked before the connection is tried: if another process holds the port, connecting to
        // it would succeed as well.
        if (::waitpid(child, &status, WNOHANG) == child) {
            const std::string log = readFile(dir + "/error.log");
            problem_ = (log.find("bind()") != std::string::npos ? "bind: " : "nginx ended: ") + log;
            return false;
        }
        if (accepts(port)) {
            // Set once nginx listens; after a failed start the child has already been reaped here
            // and stop() has nothing to do.
            pid_ = child;
            port_ = port;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    problem_ = "nginx did not listen within 10 s";
    return false;
}

void NginxServer::stop() {
    if (pid_ <= 0) return;
    // SIGTERM is nginx's fast shutdown: the master stops its workers and ends.
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    // Makes a second call do nothing, since the number may by then belong to another process.
    pid_ = -1;
}

std::vector<std::string> NginxServer::accessLog() const {
    std::vector<std::string> lines;
    // Reads the whole file on each call, so the result covers the requests logged so far.
    std::istringstream text(readFile(scratch_ / "access.log"));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

}  // namespace vortel::test
