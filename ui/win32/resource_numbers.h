#pragma once
// The resource numbers and template geometry shared by every window
// (res/resource_ids.h, res/dialog_templates.h), made usable beside
// <windows.h>: they declare a constant IDOK, which <windows.h> defines as a
// macro. Win32 code includes them through this header only.

#include <windows.h>

#pragma push_macro("IDOK")
#undef IDOK
#include "res/dialog_templates.h"
#include "res/resource_ids.h"
#pragma pop_macro("IDOK")
