// A build without an MQTT client (Windows, for now: libmosquitto is not
// built for mingw-w64 by the project's scripts): --publish, doctor's
// broker check and velmora-cli line say so instead of pretending.

#include "tools/cli/mqtt_client.h"

namespace velmora::cli {

namespace {

BrokerCheck NoClient() {
  return {BrokerCheck::Kind::kNoClient,
          "this build has no MQTT client (publishing to a broker needs the Linux build for now)"};
}

}  // namespace

bool MqttAvailable() { return false; }

std::unique_ptr<Publisher> Publisher::Start(Setup, std::chrono::milliseconds, const std::function<bool()>&,
                                            BrokerCheck& first) {
  first = NoClient();
  return nullptr;
}

BrokerCheck CheckBroker(const BrokerAccess&, std::chrono::milliseconds, const std::function<bool()>&,
                        const std::string&) {
  return NoClient();
}

BrokerCheck Subscribe(const BrokerAccess&, const std::vector<std::string>&, const std::function<void(const MqttMessage&)>&,
                      const std::function<bool()>&, std::size_t) {
  return NoClient();
}

}  // namespace velmora::cli
