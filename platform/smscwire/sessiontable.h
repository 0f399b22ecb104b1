// The per-connection state of an SMSC client library, found by the socket
// the caller hands to every entry. A descriptor number that was closed and
// opened again names another socket (SocketIdentity tells them apart), so a
// new connection never inherits the state of an old one.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/smscwire/socketio.h"

template <class Session>
class SessionTable {
 public:
  // A new state for a socket that is being connected.
  std::shared_ptr<Session> Fresh(int socket) {
    const uint64_t identity = SocketIdentity(socket);
    if (identity == 0) return nullptr;
    auto session = std::make_shared<Session>();
    std::lock_guard<std::mutex> guard(lock_);
    map_[socket] = {identity, session};
    return session;
  }
  // The socket's state; a socket met for the first time (an accepted
  // connection) gets a new one. Null when the descriptor is no socket.
  std::shared_ptr<Session> Find(int socket) {
    const uint64_t identity = SocketIdentity(socket);
    if (identity == 0) return nullptr;
    std::lock_guard<std::mutex> guard(lock_);
    auto& slot = map_[socket];
    if (!slot.second || slot.first != identity) slot = {identity, std::make_shared<Session>()};
    return slot.second;
  }

 private:
  std::mutex lock_;
  std::unordered_map<int, std::pair<uint64_t, std::shared_ptr<Session>>> map_;
};
