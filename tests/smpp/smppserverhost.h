// A small SMPP server for the tests, run on a thread of the test binary with
// the library's server functions, the way the gateway's session threads use
// them: it listens on 127.0.0.1 (a port of the system's choosing), takes one
// connection at a time, waits for the bind, accepts it when the system id
// and password match and refuses it otherwise, then serves the session
// (the client's submits reach the server receive callback inside
// SMPPServerYield) and delivers the messages a test queues with
// SMPPServerSubmitMessage. It stops with the object.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "smpp/oxellink.h"
#include "tests/support/testsupport.h"

namespace smpptest {

// What the server receive callback was given, one record per call.
struct ServerCall {
  std::string peer, account, sender, recipient;
  int pid = 0, dcs = 0;
  std::string udh, data;
  int flags = 0, binary = 0;
  std::string receipted_id, extra;
};

// The process-wide server receive callback of the tests: records each call
// and answers with Result and MessageId.
struct ServerCallbackState {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<ServerCall> calls;
  int result = 0;
  std::string message_id = "Q0001";

  static ServerCallbackState& Get() {
    static ServerCallbackState state;
    return state;
  }
  static int Callback(const char* peer, const char* account, const char* sender, const char* recipient,
                      int pid, int dcs, const char* udh, const char* data, int flags, int binary,
                      const char* receipted_id, char* message_id_out, const char* extra) {
    ServerCallbackState& s = Get();
    std::lock_guard<std::mutex> guard(s.lock);
    s.calls.push_back(ServerCall{peer, account, sender, recipient, pid, dcs, udh, data, flags, binary,
                                 receipted_id, extra});
    snprintf(message_id_out, SMPP_MESSAGE_ID_SIZE, "%s", s.message_id.c_str());
    s.changed.notify_all();
    return s.result;
  }
  bool WaitForCalls(size_t count, int timeout_ms = 15000) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                            [&] { return calls.size() >= count; });
  }
  ServerCall Call(size_t index) {
    std::lock_guard<std::mutex> guard(lock);
    return index < calls.size() ? calls[index] : ServerCall{};
  }
};

// One delivery a test asks the server to make.
struct Delivery {
  std::string sender, recipient;
  int pid = 0, dcs = 0;
  std::string udh, text;
  int flags = 0, binary = 0;
  std::string receipted_id, options;
};

struct LoginSeen {
  std::string system_id, password;
  uint32_t sequence = 0, command_id = 0;
  int interface_version = 0;
  bool accepted = false;
};

class ServerHost {
 public:
  explicit ServerHost(std::string system_id = "client", std::string password = "secret")
      : system_id_(std::move(system_id)), password_(std::move(password)) {
    SMPPServerSetReceiveMessageCallback(&ServerCallbackState::Callback);
    SMPPServerSetActivityCallback(&ServerHost::Activity);
    Unbound().store(-1);
    listener_ = testsupport::ListenOnLoopback(4, &port_);
    if (listener_ >= 0) thread_ = std::thread([this] { Run(); });
  }
  ~ServerHost() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
    SMPPServerSetActivityCallback(nullptr);
  }
  ServerHost(const ServerHost&) = delete;
  ServerHost& operator=(const ServerHost&) = delete;

  int Port() const { return port_; }

  // Queues a delivery; the result comes back through WaitForResults.
  void Deliver(const Delivery& d) {
    std::lock_guard<std::mutex> guard(lock_);
    deliveries_.push_back(d);
  }
  bool WaitForResults(size_t count, int timeout_ms = 20000) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                             [&] { return results_.size() >= count; });
  }
  int Result(size_t index) {
    std::lock_guard<std::mutex> guard(lock_);
    return index < results_.size() ? results_[index] : -999;
  }
  bool WaitForLogins(size_t count, int timeout_ms = 20000) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                             [&] { return logins_.size() >= count; });
  }
  LoginSeen Login(size_t index) {
    std::lock_guard<std::mutex> guard(lock_);
    return index < logins_.size() ? logins_[index] : LoginSeen{};
  }
  // True once a session ended after the client's unbind.
  bool WaitForUnbind(int timeout_ms = 15000) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeout_ms), [&] { return unbinds_ > 0; });
  }

 private:
  static std::atomic<int>& Unbound() {
    static std::atomic<int> socket{-1};
    return socket;
  }
  static void Activity(SmppSocket socket, int event) {
    if (event == 1) Unbound().store(socket);
  }

  void Run() {
    while (!stop_.load()) {
      pollfd entry{listener_, POLLIN, 0};
      if (poll(&entry, 1, 100) <= 0) continue;
      int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      Serve(fd);
      close(fd);
    }
  }

  void Serve(int fd) {
    char id[SMPP_LOGIN_FIELD_SIZE] = "";
    char password[SMPP_LOGIN_FIELD_SIZE] = "";
    LoginSeen login;
    if (!SMPPServerWaitForLogin(fd, 0, 20, id, password, &login.sequence, &login.command_id,
                                &login.interface_version)) {
      return;
    }
    login.system_id = id;
    login.password = password;
    login.accepted = login.system_id == system_id_ && login.password == password_;
    if (login.accepted) {
      SMPPServerAcceptLogin(fd, 0, login.sequence, login.command_id, login.interface_version);
    } else {
      SMPPServerRejectLogin(fd, 0, login.sequence, login.command_id);
    }
    {
      std::lock_guard<std::mutex> guard(lock_);
      logins_.push_back(login);
      changed_.notify_all();
    }
    if (!login.accepted) {
      // The client reads the refusal before the connection ends.
      pollfd entry{fd, POLLIN, 0};
      poll(&entry, 1, 2000);
      return;
    }
    while (!stop_.load()) {
      Delivery d;
      bool have = false;
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (!deliveries_.empty()) {
          d = deliveries_.front();
          deliveries_.pop_front();
          have = true;
        }
      }
      if (have) {
        std::vector<char> text(d.text.begin(), d.text.end());
        text.resize(d.text.size() + 16, '\0');
        int result = SMPPServerSubmitMessage(fd, 0, "client", d.sender.c_str(), d.recipient.c_str(), d.pid,
                                             d.dcs, d.udh.c_str(), text.data(), d.flags, d.binary,
                                             d.receipted_id.c_str(), nullptr, d.options.c_str());
        std::lock_guard<std::mutex> guard(lock_);
        results_.push_back(result);
        changed_.notify_all();
      }
      pollfd entry{fd, POLLIN, 0};
      poll(&entry, 1, 50);
      int link_error = 0;
      SMPPServerYield(fd, 0, 0, "client", &link_error);
      if (Unbound().load() == fd) {
        Unbound().store(-1);
        std::lock_guard<std::mutex> guard(lock_);
        ++unbinds_;
        changed_.notify_all();
        return;
      }
      if (link_error || !SMPPCheckLinkStatus(fd, 0, "")) return;
    }
  }

  std::string system_id_, password_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Delivery> deliveries_;
  std::vector<int> results_;
  std::vector<LoginSeen> logins_;
  int unbinds_ = 0;
};

}  // namespace smpptest
