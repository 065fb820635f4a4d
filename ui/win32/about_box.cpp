/*
 * Ties the about template to the inherited modal dialog behaviour.
 */
#include "ui/win32/about_box.h"

#include "ui/win32/resource_numbers.h"

namespace velmora::ui {

CAboutBox::CAboutBox(HWND owner) : Dialog(res::IDD_ABOUTBOX, owner) {}

}  // namespace velmora::ui
