// Two real Digest servers from Debian for the route authentication tests,
// run as plain programs with a configuration of their own on a free loopback
// port in front of a back end: lighttpd (mod_auth, method "digest") and
// Apache (mod_auth_digest). They know one user, kUser with kPassword, in
// kRealm.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/testsupport.h"

namespace digestservers {

using testsupport::BackgroundProcess;
using testsupport::TempDir;
using testsupport::WriteFileText;

inline constexpr char kRealm[] = "mm7 route";
inline constexpr char kUser[] = "vasp1";
inline constexpr char kPassword[] = "p4ss:word";

inline bool WaitForPort(int port, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The program from /usr/sbin, where Debian puts it, when PATH lacks that folder.
inline std::string Program(const std::string& name) {
  std::string sbin = "/usr/sbin/" + name;
  return access(sbin.c_str(), X_OK) == 0 ? sbin : name;
}

// A Digest server in front of the Python back end.
class DigestServer {
 public:
  virtual ~DigestServer() = default;
  // Writes the password file (with Python's hashlib) and the configuration,
  // then starts the server; false with Error() when it did not come up.
  bool Start(int backend_port) {
    // Servers that drop their rights after the start read these as another
    // user.
    chmod(dir_.Path().c_str(), 0755);
    std::string users = dir_.File("users.htdigest");
    testsupport::ProcessResult r = testsupport::RunProcess(
        {"python3", "-c",
         "import hashlib, sys\n"
         "u, realm, p, out = sys.argv[1:]\n"
         "open(out, 'w').write('%s:%s:%s\\n' % (u, realm, hashlib.md5(('%s:%s:%s' % (u, realm, p)).encode())"
         ".hexdigest()))\n",
         kUser, kRealm, kPassword, users});
    if (r.exit_code != 0) {
      error_ = r.err;
      return false;
    }
    chmod(users.c_str(), 0644);
    port_ = testsupport::FreeLoopbackPort();
    if (!process_.Start(Command(users, backend_port))) {
      error_ = "cannot start the server";
      return false;
    }
    if (!WaitForPort(port_, 30000)) {
      error_ = "not listening: " + process_.Output() + Log();
      return false;
    }
    return true;
  }
  void Stop() {
    if (process_.Pid() > 0 && process_.Signal(SIGTERM)) process_.Wait(30000);
  }
  int Port() const { return port_; }
  const std::string& Error() const { return error_; }
  virtual std::string Log() const = 0;

 protected:
  virtual std::vector<std::string> Command(const std::string& users, int backend_port) = 0;
  TempDir dir_;
  BackgroundProcess process_;
  int port_ = 0;
  std::string error_;
};

class Lighttpd : public DigestServer {
 public:
  std::string Log() const override {
    std::string text;
    testsupport::ReadFileText(dir_.File("error.log"), &text);
    return text;
  }

 protected:
  std::vector<std::string> Command(const std::string& users, int backend_port) override {
    std::string conf = dir_.File("lighttpd.conf");
    WriteFileText(conf, "server.document-root = \"" + dir_.Path() + "\"\n"
                        "server.bind = \"127.0.0.1\"\n"
                        "server.port = " + std::to_string(port_) + "\n"
                        "server.errorlog = \"" + dir_.File("error.log") + "\"\n"
                        "server.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_proxy\")\n"
                        "auth.backend = \"htdigest\"\n"
                        "auth.backend.htdigest.userfile = \"" + users + "\"\n"
                        "auth.require = (\"/\" => (\"method\" => \"digest\", \"realm\" => \"" + kRealm +
                        "\", \"require\" => \"valid-user\", \"algorithm\" => \"MD5\"))\n"
                        "proxy.server = (\"\" => ((\"host\" => \"127.0.0.1\", \"port\" => " +
                        std::to_string(backend_port) + ")))\n");
    return {Program("lighttpd"), "-D", "-f", conf};
  }
};

class Apache : public DigestServer {
 public:
  std::string Log() const override {
    std::string text;
    testsupport::ReadFileText(dir_.File("error.log"), &text);
    return text;
  }

 protected:
  std::vector<std::string> Command(const std::string& users, int backend_port) override {
    const std::string modules = "/usr/lib/apache2/modules/";
    std::string conf = dir_.File("apache.conf");
    std::string text = "ServerRoot \"" + dir_.Path() + "\"\nServerName 127.0.0.1\n"
                       "Listen 127.0.0.1:" + std::to_string(port_) + "\n"
                       "PidFile \"" + dir_.File("httpd.pid") + "\"\n"
                       "ErrorLog \"" + dir_.File("error.log") + "\"\n"
                       "DefaultRuntimeDir \"" + dir_.Path() + "\"\n"
                       "DocumentRoot \"" + dir_.Path() + "\"\n";
    for (const char* m : {"mpm_prefork", "authz_core", "authz_user", "authn_core", "authn_file", "auth_digest",
                          "proxy", "proxy_http"}) {
      text += std::string("LoadModule ") + m + "_module " + modules + "mod_" + m + ".so\n";
    }
    // Apache will not serve as root: the requests run as nobody.
    if (geteuid() == 0) text += "User nobody\nGroup nogroup\n";
    text += std::string("<Location \"/\">\n  AuthType Digest\n  AuthName \"") + kRealm +
            "\"\n  AuthDigestProvider file\n  AuthUserFile \"" + users +
            "\"\n  Require valid-user\n</Location>\n"
            "ProxyPass \"/\" \"http://127.0.0.1:" + std::to_string(backend_port) + "/\"\n";
    WriteFileText(conf, text);
    return {Program("apache2"), "-X", "-f", conf};
  }
};

}  // namespace digestservers
