// Where this user's settings live: $XDG_CONFIG_HOME, else ~/.config.

#include <cstdlib>

#include "platform/platform.h"

namespace velmora {

std::string UserConfigFile() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is passed over as if it were unset.
  if (config && *config == '/') return std::string(config) + "/velmora/velmora.toml";
  const char* home = std::getenv("HOME");
  // HOME=/home/u gives /home/u/.config/velmora/velmora.toml; without HOME the result is empty.
  if (home && *home) return std::string(home) + "/.config/velmora/velmora.toml";
  return {};
}

std::string UserConfigFileHint() {
  return "$XDG_CONFIG_HOME/velmora/velmora.toml or ~/.config/velmora/velmora.toml";
}

}  // namespace velmora
