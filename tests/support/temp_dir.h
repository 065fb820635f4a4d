/*
 * The constructor claims a randomly named folder, and the stored path serves callers until the
 * destructor deletes the tree.
 */
#pragma once
// A fresh folder under /tmp for one test, removed with everything in it.

#include <filesystem>
#include <random>
#include <string>

namespace velmora::testing {

class TempDir {
 public:
  TempDir() {
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const auto candidate = std::filesystem::temp_directory_path() / ("velmora-test-" + std::to_string(random()));
      std::error_code error;
      // False for a name already taken, so an existing folder is not adopted and the loop draws
      // another number.
      if (std::filesystem::create_directory(candidate, error)) path_ = candidate.generic_string();
    }
  }
  ~TempDir() {
    // Takes a removal error that would otherwise throw out of the destructor.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  // A copy's destructor would delete the folder still in use.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace velmora::testing
