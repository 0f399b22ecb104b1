#include "http/keepalivepool.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "common/debuglog.h"
#include "common/heap.h"
#include "common/sockets.h"
#include "http/httpclient.h"

namespace {

std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}

std::vector<KeepAlivePool*>& Registry() {
  static std::vector<KeepAlivePool*> pools;
  return pools;
}

void CloseConnection(int sock, TlsSession session) {
  FreeTlsSession(session);
  if (sock >= 0) close(sock);
}

}  // namespace

KeepAlivePool::KeepAlivePool(const char* tag) : tag_(tag) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  Registry().push_back(this);
}

KeepAlivePool::~KeepAlivePool() {
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    auto& pools = Registry();
    pools.erase(std::remove(pools.begin(), pools.end(), this), pools.end());
  }
  Empty();
}

bool KeepAlivePool::Take(int* sock, TlsSession* session) {
  *sock = -1;
  *session = 0;
  for (;;) {
    std::pair<int, TlsSession> c;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (idle_.empty()) return false;
      c = idle_.front();
      idle_.pop_front();
    }
    if (IsSocketConnected(c.first)) {
      DebugLog(tag_, "Re-using keep-alive socket");
      *sock = c.first;
      *session = c.second;
      return true;
    }
    DebugLog(tag_, "Closing keep-alive socket");
    CloseConnection(c.first, c.second);
  }
}

void KeepAlivePool::Give(int sock, TlsSession session) {
  if (sock < 0) return;
  if (!IsSocketConnected(sock)) {
    CloseConnection(sock, session);
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  idle_.emplace_back(sock, session);
}

void KeepAlivePool::Empty() {
  std::deque<std::pair<int, TlsSession>> idle;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    idle.swap(idle_);
  }
  for (auto& c : idle) CloseConnection(c.first, c.second);
}

size_t KeepAlivePool::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return idle_.size();
}

int RetrieveURLPooled(KeepAlivePool* pool, const char* url, char** response, uint32_t* header_length,
                      uint32_t* body_length, uint32_t timeout_seconds) {
  *response = nullptr;
  if (!pool) {
    return RetrieveURL(url, nullptr, response, nullptr, header_length, body_length, 0, 0, nullptr, nullptr,
                       timeout_seconds);
  }
  int sock = -1;
  TlsSession session = 0;
  pool->Take(&sock, &session);
  int result = RetrieveURL(url, nullptr, response, nullptr, header_length, body_length, 0, 0, &sock, &session,
                           timeout_seconds);
  pool->Give(sock, session);
  return result;
}

void EmptyAllKeepAlivePools() {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  for (KeepAlivePool* pool : Registry()) pool->Empty();
}
