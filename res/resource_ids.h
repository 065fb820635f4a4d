#pragma once
// Resource and control numbers of the two dialogs, the About command and the icon.

namespace velmora::res {

inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDS_ABOUTBOX = 101;
inline constexpr int IDD_DOWNLOAD_DIALOG = 102;
inline constexpr int IDR_MAINFRAME = 128;
inline constexpr int IDC_PORT_COMBO = 1000;
inline constexpr int IDC_PROGRESS = 1001;
inline constexpr int IDC_START_STOP = 1002;
inline constexpr int IDOK = 1;
inline constexpr unsigned IDM_ABOUTBOX = 0x0010;  // system command of the About entry

// String 101, the About entry of the window's menu.
inline constexpr char kAboutMenuText[] = "&About Velmora...";

}  // namespace velmora::res
