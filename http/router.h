// Requests to handlers by the start of their path: the longest prefix that
// matches wins; a request that no prefix takes goes to the fallback (a bare
// 404 without one).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "http/request.h"
#include "http/response.h"

using HttpHandler = std::function<void(HttpRequest& request, HttpResponse& reply)>;

class HttpRouter {
 public:
  // Paths are compared without regard to case, as the programs' pages
  // always were.
  void Add(std::string prefix, HttpHandler handler);
  void SetFallback(HttpHandler handler) { fallback_ = std::move(handler); }
  void Dispatch(HttpRequest& request, HttpResponse& reply) const;

 private:
  struct Route {
    std::string Prefix;
    HttpHandler Handler;
  };
  std::vector<Route> routes_;
  HttpHandler fallback_;
};
