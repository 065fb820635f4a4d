#pragma once
// The application's name: the program file's base name without its
// extension ("velmora"), the caption of application-level message boxes.

#include <string>

namespace velmora::ui {

std::string ApplicationName();

}  // namespace velmora::ui
