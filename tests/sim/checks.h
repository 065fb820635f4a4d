#pragma once
// What the simulation's runs share: the images it flashes and the verdict
// that keeps the first property that failed.

#include <cstddef>
#include <memory>
#include <string>

#include "image/transmit_image.h"
#include "platform/sim/scheduler.h"
#include "platform/sim/sim_line.h"

namespace velmora::sim {

struct LoadedImage {
  std::unique_ptr<TransmitImage> image = std::make_unique<TransmitImage>();
  ImageHeader header{};
  std::string path;
};

const LoadedImage& Image(int index);

// The first property that fails, noted in the trace where it fails.
class Verdict {
 public:
  explicit Verdict(Scheduler& scheduler) : scheduler_(scheduler) {}
  void Fail(const std::string& what) {
    scheduler_.Note("FAILS: " + what);
    if (failure_.empty()) failure_ = what;
  }
  const std::string& Failure() const { return failure_; }

 private:
  Scheduler& scheduler_;
  std::string failure_;
};

// How many transfers the device on line finished with the whole image, byte for byte.
std::size_t VerifiedImages(const SimLine& line, const LoadedImage& loaded);

}  // namespace velmora::sim
