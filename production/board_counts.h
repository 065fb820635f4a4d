#pragma once
// How many boards a station has flashed and how many failed, as the
// operator reads it at a glance: "ok 41 · failed 2 · total 43".

#include <string>

namespace velmora::production {

struct BoardCounts {
  int ok = 0;
  int failed = 0;

  void Add(bool boardOk) { ++(boardOk ? ok : failed); }
  std::string Text() const {
    return "ok " + std::to_string(ok) + " \u00b7 failed " + std::to_string(failed) + " \u00b7 total " +
           std::to_string(ok + failed);
  }
};

}  // namespace velmora::production
