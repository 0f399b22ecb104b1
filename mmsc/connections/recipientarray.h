// A recipient list as delivery and routing take it: GWmalloc texts, freed
// with the list, and a null entry after the last.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/heap.h"

class RecipientArray {
 public:
  explicit RecipientArray(const std::vector<std::string>& entries) {
    items_.reserve(entries.size() + 1);
    for (const std::string& e : entries) {
      char* copy = static_cast<char*>(GWmalloc(e.size() + 1));
      if (!copy) continue;
      std::memcpy(copy, e.c_str(), e.size() + 1);
      items_.push_back(copy);
    }
    count_ = items_.size();
    items_.push_back(nullptr);
  }
  ~RecipientArray() {
    for (char* item : items_) {
      if (item) GWfree(item);
    }
  }
  RecipientArray(const RecipientArray&) = delete;
  RecipientArray& operator=(const RecipientArray&) = delete;
  char** Data() { return items_.data(); }
  uint32_t Count() const { return static_cast<uint32_t>(count_); }

 private:
  std::vector<char*> items_;
  size_t count_ = 0;
};
