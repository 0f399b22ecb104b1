// The registry of link kinds.

#include "gateway/links/linkkinds.h"

#include <mutex>
#include <deque>

#include "common/text.h"

// Each kind's branch factory, in the kind's own file.
std::unique_ptr<LinkBranch> MakeSmppBranch();          // gateway/links/smpplink.cpp
std::unique_ptr<LinkBranch> MakeUcpBranch();            // gateway/links/ucpcimdlink.cpp
std::unique_ptr<LinkBranch> MakeCimdBranch();           // gateway/links/ucpcimdlink.cpp
std::unique_ptr<LinkBranch> MakeHttpBranch();           // gateway/links/httplink.cpp
std::unique_ptr<LinkBranch> MakeSdkLinkBranch();        // gateway/links/httplink.cpp

namespace {

// FindLinkKind hands out a pointer that is used after the lock is released. A deque keeps its
// elements in place when push_back adds one, where a vector might move them.
struct Registry {
  std::mutex lock;
  std::deque<LinkKindEntry> entries;  // never shrinks, so an entry stays where it is
};

// Built on the first call, once even if several threads arrive together. The object is never
// deleted, so a thread still running at process exit finds it intact.
Registry& Kinds() {
  static Registry* registry = [] {
    auto* r = new Registry;
    r->entries = {
        {"SMPP - ", MakeSmppBranch},
        {"UCP - ", MakeUcpBranch},
        {"CIMD - ", MakeCimdBranch},
        {"HTTP - ", MakeHttpBranch},
        {"SDKLink - ", MakeSdkLinkBranch},
    };
    return r;
  }();
  return *registry;
}

}  // namespace

void RegisterLinkKind(const char* prefix, LinkBranchFactory make) {
  Registry& r = Kinds();
  std::lock_guard<std::mutex> lock(r.lock);
  for (LinkKindEntry& e : r.entries) {
    // The whole prefix has to match: "smpp - " replaces the SMPP factory, while a longer prefix
    // becomes an entry of its own.
    if (CompareTextNoCase(e.Prefix.c_str(), prefix) == 0) {
      e.Make = make;
      return;
    }
  }
  r.entries.push_back({prefix, make});
}

const LinkKindEntry* FindLinkKind(const char* link_name) {
  const char* name = link_name ? link_name : "";
  Registry& r = Kinds();
  std::lock_guard<std::mutex> lock(r.lock);
  const LinkKindEntry* best = nullptr;
  for (const LinkKindEntry& e : r.entries) {
    // With "HTTP - " and "HTTP - X" both registered, "http - x1" takes the second, 8 characters
    // against 7, whichever was added first.
    if (TextStartsWithNoCase(name, e.Prefix.c_str()) && (!best || e.Prefix.size() > best->Prefix.size())) {
      best = &e;
    }
  }
  return best;
}
