/*
 * Picks one handler per request by scanning the routes for the longest matching prefix, with the
 * fallback or a 404 when none matches.
 */
#include "http/router.h"

#include <strings.h>

void HttpRouter::Add(std::string prefix, HttpHandler handler) {
  routes_.push_back(Route{std::move(prefix), std::move(handler)});
}

void HttpRouter::Dispatch(HttpRequest& request, HttpResponse& reply) const {
  const Route* best = nullptr;
  for (const Route& r : routes_) {
    if (request.Path.size() < r.Prefix.size()) continue;
    if (strncasecmp(request.Path.c_str(), r.Prefix.c_str(), r.Prefix.size()) != 0) continue;
    // Strictly longer wins, so of two equal prefixes the one added first stays.
    if (!best || r.Prefix.size() > best->Prefix.size()) best = &r;
  }
  if (best) {
    best->Handler(request, reply);
  } else if (fallback_) {
    fallback_(request, reply);
  } else {
    reply.SetStatusLine(request.AtLeast11() ? "HTTP/1.1 404 Not Found" : "HTTP/1.0 404 Not Found");
  }
}
