// What the window logic keeps while it reads live values (LiveValues.cpp).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fetch/ValueRound.h"
#include "model/LL.h"

namespace varnex::fetch {

struct LiveState {
  bool active = false;  // the session is kept and the timer runs
  // The addressable tags by full path, for the paths the view names.
  std::unordered_map<std::string, const model::TTagObj*> byPath;
  // The round in flight, the tags it reads and their paths.
  std::unique_ptr<ValueRound> round;
  std::unordered_set<const model::TTagObj*> wanted;
  std::vector<std::string> paths;
  // The elements of array tags the round reads, and of those the last round read: the first one
  // (the values of those tags hold the range's elements only).
  std::unordered_map<const model::TTagObj*, values::ElementRange> ranges;
  std::unordered_map<const model::TTagObj*, std::uint64_t> firsts;
  std::size_t rounds = 0;    // finished
  std::size_t deferred = 0;  // timer periods that found the round before still running
};

}  // namespace varnex::fetch
