// The main window, created from its real template and run modally, with the
// test's body inside its message loop: start-up with and without a firmware
// file, the controls where the template puts them, the ports, message boxes,
// the About command, the ways the window ends, and downloads through the
// window against an in-memory device.

#include "ui/win32/download_dlg.h"

#include <gtest/gtest.h>
#include <oleacc.h>

#include <filesystem>
#include <memory>

#include "platform/win32/serial_port.h"
#include "platform/win32/utf16.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/win32/fake_device_port.h"
#include "tests/ui/win32/window_test_support.h"
#include "tools/samples/firmware_builder.h"
#include "ui/win32/app_name.h"
#include "ui/win32/resource_numbers.h"
#include "window/accessible_text.h"

namespace velmora::ui {
namespace {

using testing::BoxAnswerer;
using testing::FakeDevice;
using testing::RunModal;
using testing::WindowText;

constexpr char kValidTitle[] = "[GMT=0]:01-03-2024 00:00:00--07-03-2024 15:00:00";

class Win32DownloadDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousDir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.Path());  // the window opens qor.bin in the current folder
    image_ = std::make_unique<TransmitImage>();
  }
  void TearDown() override { std::filesystem::current_path(previousDir_); }

  void WriteFirmware(const std::vector<std::uint8_t>& bytes) {
    ASSERT_TRUE(samples::WriteFile(dir_ / "qor.bin", bytes));
  }
  // The options of a window with captured message boxes, COM9 named on the
  // command line and present_ found by the scan.
  DownloadDlgOptions Options(bool captureBoxes = true) {
    DownloadDlgOptions options;
    options.extraPorts = {"COM9"};
    options.image = image_.get();
    options.file = &file_;
    if (captureBoxes) options.messageBox = [this](const Message& message) { messages_.push_back(message); };
    options.portTable = [this](const std::vector<std::string>& extra) {
      ++scans_;
      std::vector<std::string> names = extra;
      names.insert(names.end(), present_.begin(), present_.end());
      return names;
    };
    options.makePort = [this] { return std::make_unique<testing::FakeDevicePort>(device_); };
    return options;
  }
  static HWND Item(const CDownloadDlg& dlg, int id) { return ::GetDlgItem(dlg.m_hWnd, id); }
  static std::vector<std::string> Ports(const CDownloadDlg& dlg) {
    std::vector<std::string> names;
    const int count = static_cast<int>(::SendMessageA(dlg.m_portCombo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
      char name[64] = {};
      ::SendMessageA(dlg.m_portCombo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(name));
      names.emplace_back(name);
    }
    return names;
  }
  static void Click(const CDownloadDlg& dlg, int id) { ::SendMessageA(Item(dlg, id), BM_CLICK, 0, 0); }
  static void End(const CDownloadDlg& dlg) { ::SendMessageA(dlg.m_hWnd, WM_COMMAND, IDCANCEL, 0); }

  std::filesystem::path previousDir_;
  velmora::testing::TempDir dir_;
  std::unique_ptr<TransmitImage> image_;
  FirmwareFile file_;
  std::vector<Message> messages_;
  std::vector<std::string> present_ = {"COM3", "COM10"};
  int scans_ = 0;
  std::shared_ptr<FakeDevice> device_ = std::make_shared<FakeDevice>();
};

TEST_F(Win32DownloadDlgTest, StartUpReportsAMissingOrRejectedFileAndOpensTheWindowAllTheSame) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> firmware;  // empty: no file
    const char* message;                 // nullptr: none
    const char* title;
    bool folder = false;                 // a folder named qor.bin
  } cases[] = {
      {"no qor.bin", {}, "Does not find the file qor.bin!", "Velmora"},
      {"a folder named qor.bin", {}, "Does not find the file qor.bin!", "Velmora", true},
      {"rejected qor.bin", std::vector<std::uint8_t>(300, 0x11), "Invalid qor.bin!", "Velmora"},
      {"valid qor.bin", samples::SamplePlainFirmware(), nullptr, kValidTitle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir_ / "qor.bin");
    if (!c.firmware.empty()) WriteFirmware(c.firmware);
    if (c.folder) std::filesystem::create_directory(dir_ / "qor.bin");
    messages_.clear();
    CDownloadDlg dlg(nullptr, Options());
    const INT_PTR ended = RunModal(dlg, [&] {
      EXPECT_EQ(WindowText(dlg.m_hWnd), c.title);
      EXPECT_EQ(WindowText(Item(dlg, res::IDC_START_STOP)), "START");
      EXPECT_TRUE(::IsWindowEnabled(Item(dlg, res::IDC_START_STOP)));
      EXPECT_EQ(Ports(dlg), (std::vector<std::string>{"COM9", "COM3", "COM10"}));
      EXPECT_EQ(::SendMessageA(dlg.m_portCombo, CB_GETCURSEL, 0, 0), 0);
      EXPECT_EQ(::GetWindowLongPtrA(dlg.m_portCombo, GWL_STYLE) & 3, CBS_DROPDOWNLIST) << "no typed text";
      EXPECT_EQ(WindowText(Item(dlg, res::IDC_PROGRESS)), "") << "the template's caption is not shown";
      End(dlg);
    });
    EXPECT_EQ(ended, IDCANCEL);
    if (c.message) {
      ASSERT_EQ(messages_.size(), 1u);
      EXPECT_EQ(messages_[0].text, c.message);
      EXPECT_EQ(messages_[0].caption, "abort...");
      EXPECT_EQ(messages_[0].icon, MessageIcon::kError);
    } else {
      EXPECT_TRUE(messages_.empty());
    }
    EXPECT_FALSE(file_.IsOpen()) << "closed before the window shows";
    EXPECT_EQ(dlg.m_strFirmwareFile, "qor.bin");
  }
}

TEST_F(Win32DownloadDlgTest, ControlsLandWhereTheTemplatePutsThem) {
  CDownloadDlg dlg(nullptr, Options());
  RunModal(dlg, [&] {
    RECT client{}, expected{0, 0, res::kDownloadDialog.cx, res::kDownloadDialog.cy};
    ::GetClientRect(dlg.m_hWnd, &client);
    ::MapDialogRect(dlg.m_hWnd, &expected);
    EXPECT_TRUE(::EqualRect(&client, &expected));
    const LONG_PTR style = ::GetWindowLongPtrA(dlg.m_hWnd, GWL_STYLE);
    EXPECT_EQ(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME), 0) << "a fixed dialog";
    EXPECT_TRUE(::GetWindowLongPtrA(dlg.m_hWnd, GWL_EXSTYLE) & WS_EX_APPWINDOW);
    for (const res::ControlTemplate& control : res::kDownloadControls) {
      SCOPED_TRACE(control.id);
      const HWND item = Item(dlg, control.id);
      ASSERT_NE(item, nullptr);
      RECT where{}, dropped{};
      ::GetWindowRect(item, &where);
      ::SendMessageA(item, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
      ::MapWindowPoints(nullptr, dlg.m_hWnd, reinterpret_cast<POINT*>(&where), 2);
      ::MapWindowPoints(nullptr, dlg.m_hWnd, reinterpret_cast<POINT*>(&dropped), 2);
      // The dialog manager converts the position and the size each on its
      // own, so the right edge is the mapped x plus the mapped width (above
      // 96 DPI the two roundings can differ by a pixel from mapping x + cx).
      RECT mapped{control.x, control.y, control.cx, control.cy};
      ::MapDialogRect(dlg.m_hWnd, &mapped);
      mapped.right += mapped.left;
      mapped.bottom += mapped.top;
      EXPECT_EQ(where.left, mapped.left);
      EXPECT_EQ(where.top, mapped.top);
      EXPECT_EQ(where.right, mapped.right);
      if (control.id == res::IDC_PORT_COMBO) {
        // The template's height includes the dropped-down list (how much of
        // it the list gets is the system's): closed, the box is as high as
        // its selection field.
        EXPECT_LT(where.bottom, mapped.bottom);
        EXPECT_GT(dropped.bottom, where.bottom);
      } else {
        EXPECT_EQ(where.bottom, mapped.bottom);
      }
      EXPECT_EQ((::GetWindowLongPtrA(item, GWL_STYLE) & WS_TABSTOP) != 0, control.tabStop);
    }
    End(dlg);
  });
}

// What the list's owner drawing puts into a bitmap for item 0 in state: the
// closed box's part (ODS_COMBOBOXEDIT, and ODS_DISABLED when the list is
// disabled) or the opened list's item.
std::vector<COLORREF> DrawnPortItem(const CDownloadDlg& dlg, UINT state) {
  testing::Bitmap image(400, 20, RGB(255, 0, 255));
  DRAWITEMSTRUCT item{};
  item.CtlType = ODT_COMBOBOX;
  item.CtlID = res::IDC_PORT_COMBO;
  item.itemID = 0;
  item.itemAction = ODA_DRAWENTIRE;
  item.itemState = state;
  item.hwndItem = dlg.m_portCombo;
  item.hDC = image.Hdc();
  item.rcItem = {0, 0, 400, 20};
  ::SelectObject(image.Hdc(), reinterpret_cast<HGDIOBJ>(::SendMessageA(dlg.m_portCombo, WM_GETFONT, 0, 0)));
  ::SendMessageA(dlg.m_hWnd, WM_DRAWITEM, res::IDC_PORT_COMBO, reinterpret_cast<LPARAM>(&item));
  std::vector<COLORREF> pixels;
  for (int y = 0; y < image.Height(); ++y) {
    for (int x = 0; x < image.Width(); ++x) pixels.push_back(image.At(x, y));
  }
  return pixels;
}

// The same text drawn plainly in the system's colours, as the reference.
std::vector<COLORREF> DrawnText(const CDownloadDlg& dlg, const std::wstring& text, int background = COLOR_WINDOW,
                                int foreground = COLOR_WINDOWTEXT) {
  testing::Bitmap image(400, 20, ::GetSysColor(background));
  ::SelectObject(image.Hdc(), reinterpret_cast<HGDIOBJ>(::SendMessageA(dlg.m_portCombo, WM_GETFONT, 0, 0)));
  ::SetBkMode(image.Hdc(), TRANSPARENT);
  ::SetTextColor(image.Hdc(), ::GetSysColor(foreground));
  RECT area{2, 0, 400, 20};
  ::DrawTextW(image.Hdc(), text.c_str(), static_cast<int>(text.size()), &area,
              DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
  std::vector<COLORREF> pixels;
  for (int y = 0; y < image.Height(); ++y) {
    for (int x = 0; x < image.Width(); ++x) pixels.push_back(image.At(x, y));
  }
  return pixels;
}

// The closed box shows the port's name, the opened list what is behind it,
// in Unicode (the dash is no ANSI character).
TEST_F(Win32DownloadDlgTest, TheOpenedListShowsLabelsAndTheClosedBoxTheName) {
  CDownloadDlg dlg(nullptr, Options());
  RunModal(dlg, [&] {
    PortInfo ftdi;
    ftdi.path = ftdi.name = "COM7";
    ftdi.description = "USB Serial Port (FTDI)";
    ftdi.serial = "A50285BI";
    PortInfo uart;
    uart.path = uart.name = "COM1";
    // The window's widgets interface is private to it; the controller fills it so.
    DownloadWindowWidgets& widgets = (DownloadWindowWidgets&)dlg;
    widgets.FillPortList({ftdi, uart}, 0);
    EXPECT_EQ(Ports(dlg), (std::vector<std::string>{"COM7", "COM1"})) << "the items are the names";
    EXPECT_EQ(DrawnPortItem(dlg, ODS_COMBOBOXEDIT), DrawnText(dlg, L"COM7"));
    EXPECT_EQ(DrawnPortItem(dlg, 0), DrawnText(dlg, L"COM7 \u2014 USB Serial Port (FTDI) (A50285BI)"));
    EXPECT_NE(DrawnPortItem(dlg, ODS_COMBOBOXEDIT), DrawnPortItem(dlg, 0));
    End(dlg);
  });
}

// The opened list is as wide as its longest label, but never wider than the
// screen leaves it right of the box: a long --port name ran off the screen.
TEST_F(Win32DownloadDlgTest, TheOpenedListIsAsWideAsItsLabelsButStaysOnTheScreen) {
  CDownloadDlg dlg(nullptr, Options());
  RunModal(dlg, [&] {
    RECT box{};
    ::GetWindowRect(dlg.m_portCombo, &box);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ASSERT_TRUE(::GetMonitorInfoW(::MonitorFromWindow(dlg.m_portCombo, MONITOR_DEFAULTTONEAREST), &monitor));
    const auto droppedWidth = [&] { return static_cast<int>(::SendMessageW(dlg.m_portCombo, CB_GETDROPPEDWIDTH, 0, 0)); };
    DownloadWindowWidgets& widgets = (DownloadWindowWidgets&)dlg;
    PortInfo named;
    named.path = named.name = "\\\\.\\" + std::string(300, 'W');
    widgets.FillPortList({named}, 0);
    EXPECT_LE(box.left + droppedWidth(), monitor.rcWork.right) << "the list ends on the screen";
    EXPECT_GE(droppedWidth(), box.right - box.left);
    PortInfo ftdi;
    ftdi.path = ftdi.name = "COM7";
    ftdi.description = "USB Serial Port (FTDI)";
    widgets.FillPortList({ftdi}, 0);
    const int fitted = droppedWidth();
    EXPECT_GE(fitted, box.right - box.left);
    EXPECT_LT(box.left + fitted, monitor.rcWork.right) << "a short label keeps the width it needs";
    End(dlg);
  });
}

// While a download runs the port list is disabled, and its box looks it, as
// the system draws a disabled box: grey text on the face colour, whether the
// system says so in the item's state or only the window is disabled.
TEST_F(Win32DownloadDlgTest, TheDisabledPortListLooksDisabled) {
  ASSERT_NE(::GetSysColor(COLOR_BTNFACE), ::GetSysColor(COLOR_WINDOW));
  CDownloadDlg dlg(nullptr, Options());
  RunModal(dlg, [&] {
    PortInfo port;
    port.path = port.name = "COM7";
    DownloadWindowWidgets& widgets = (DownloadWindowWidgets&)dlg;
    widgets.FillPortList({port}, 0);
    const std::vector<COLORREF> disabled = DrawnText(dlg, L"COM7", COLOR_BTNFACE, COLOR_GRAYTEXT);
    EXPECT_EQ(DrawnPortItem(dlg, ODS_COMBOBOXEDIT | ODS_DISABLED), disabled);
    EXPECT_EQ(DrawnPortItem(dlg, ODS_COMBOBOXEDIT), DrawnText(dlg, L"COM7"));
    widgets.EnablePortList(false);
    EXPECT_EQ(DrawnPortItem(dlg, ODS_COMBOBOXEDIT), disabled);
    widgets.EnablePortList(true);
    EXPECT_EQ(DrawnPortItem(dlg, ODS_COMBOBOXEDIT), DrawnText(dlg, L"COM7"));
    End(dlg);
  });
}

// A screen reader's text of a BSTR; the string is freed.
std::string FromBstr(BSTR text) {
  const std::string result = text ? Utf8FromWide(text) : std::string();
  ::SysFreeString(text);
  return result;
}

// What a screen reader asks the port list and START/STOP through
// AccessibleObjectFromWindow: a combo box named as in the Qt window, whose
// value is the port shown, and a push button named by its text, with what it
// does as its description.
TEST_F(Win32DownloadDlgTest, ThePortListAndStartStopAreNamedForAssistiveTechnology) {
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ASSERT_TRUE(SUCCEEDED(com));
  CDownloadDlg dlg(nullptr, Options());
  RunModal(dlg, [&] {
    const struct {
      HWND control;
      const char* name;
      long role;
      const char* value;        // nullptr: not asked
      const char* description;  // nullptr: not asked
    } cases[] = {
        {dlg.m_portCombo, kPortListAccessibleName, ROLE_SYSTEM_COMBOBOX, "COM9", nullptr},
        {Item(dlg, res::IDC_START_STOP), "START", ROLE_SYSTEM_PUSHBUTTON, nullptr, kStartStopAccessibleDescription},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      IAccessible* accessible = nullptr;
      ASSERT_EQ(::AccessibleObjectFromWindow(c.control, OBJID_CLIENT, __uuidof(IAccessible),
                                             reinterpret_cast<void**>(&accessible)),
                S_OK);
      VARIANT self;
      self.vt = VT_I4;
      self.lVal = CHILDID_SELF;
      BSTR text = nullptr;
      EXPECT_EQ(accessible->get_accName(self, &text), S_OK);
      EXPECT_EQ(FromBstr(text), c.name);
      VARIANT role;
      ::VariantInit(&role);
      EXPECT_EQ(accessible->get_accRole(self, &role), S_OK);
      EXPECT_EQ(role.lVal, c.role);
      if (c.value) {
        EXPECT_EQ(accessible->get_accValue(self, &text), S_OK);
        EXPECT_EQ(FromBstr(text), c.value);
      }
      if (c.description) {
        EXPECT_EQ(accessible->get_accDescription(self, &text), S_OK);
        EXPECT_EQ(FromBstr(text), c.description);
      }
      accessible->Release();
    }
    End(dlg);
  });
  if (com == S_OK) ::CoUninitialize();
}

TEST_F(Win32DownloadDlgTest, SystemMenuEndsWithTheAboutEntryAndTheWindowCarriesTheIcon) {
  CDownloadDlg dlg(nullptr, Options());
  ASSERT_NE(dlg.m_hIcon, nullptr);
  RunModal(dlg, [&] {
    const HMENU menu = ::GetSystemMenu(dlg.m_hWnd, FALSE);
    int about = -1;
    for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
      char text[64] = {};
      ::GetMenuStringA(menu, i, text, sizeof text, MF_BYPOSITION);
      if (std::string(text) == "&About Velmora...") about = i;
    }
    ASSERT_GT(about, 0);
    EXPECT_EQ(::GetMenuItemID(menu, about), 16u);
    EXPECT_TRUE(::GetMenuState(menu, about - 1, MF_BYPOSITION) & MF_SEPARATOR);
    EXPECT_EQ(::SendMessageA(dlg.m_hWnd, WM_GETICON, ICON_BIG, 0), reinterpret_cast<LRESULT>(dlg.m_hIcon));
    EXPECT_NE(::SendMessageA(dlg.m_hWnd, WM_GETICON, ICON_SMALL, 0), 0) << "its own, of the small size";
    EXPECT_EQ(::SendMessageA(dlg.m_hWnd, WM_QUERYDRAGICON, 0, 0), reinterpret_cast<LRESULT>(dlg.m_hIcon));
    End(dlg);
  });
}

TEST_F(Win32DownloadDlgTest, TheAboutCommandOpensTheAboutBoxForIdsSixteenToThirtyOne) {
  CDownloadDlg dlg(nullptr, Options());
  BoxAnswerer answerer;
  RunModal(dlg, [&] {
    for (const WPARAM id : {16u, 17u, 31u, 32u}) {
      SCOPED_TRACE(id);
      answerer.boxes.clear();
      ::SendMessageA(dlg.m_hWnd, WM_SYSCOMMAND, id, 0);
      if (id == 32) {
        EXPECT_TRUE(answerer.boxes.empty());
        continue;
      }
      ASSERT_EQ(answerer.boxes.size(), 1u);
      const testing::BoxSeen& box = answerer.boxes[0];
      EXPECT_EQ(box.caption, "About Velmora");
      EXPECT_TRUE(box.Shows("Velmora Version 1.0"));
      EXPECT_TRUE(box.Shows("OK"));
      EXPECT_NE(box.icon, nullptr);
      EXPECT_EQ(box.owner, dlg.m_hWnd);
      EXPECT_FALSE(box.ownerEnabled) << "the main window waits for the about box";
      EXPECT_TRUE(::IsWindowEnabled(dlg.m_hWnd));
    }
    End(dlg);
  });
}

// Without a capturing callback the boxes are real ones, owned by the window.
TEST_F(Win32DownloadDlgTest, MessageBoxesAreOwnedByTheWindowWithTheirCaptionAndIcon) {
  CDownloadDlg dlg(nullptr, Options(false));
  BoxAnswerer answerer;
  RunModal(dlg, [&] {
    ASSERT_EQ(answerer.boxes.size(), 1u) << "the start-up box, no qor.bin";
    EXPECT_EQ(answerer.boxes[0].caption, "abort...");
    EXPECT_TRUE(answerer.boxes[0].Shows("Does not find the file qor.bin!"));
    EXPECT_EQ(answerer.boxes[0].owner, dlg.m_hWnd);
    EXPECT_FALSE(answerer.boxes[0].ownerVisible) << "shown before the window";
    const struct {
      Message message;
      std::string caption;
      LPCSTR icon;
    } cases[] = {
        {{"Open the file failed!", "Firmware...", MessageIcon::kError}, "Firmware...", IDI_ERROR},
        {{"SetCommState Error!", "", MessageIcon::kExclamation}, ApplicationName(), IDI_EXCLAMATION},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.message.text);
      answerer.boxes.clear();
      dlg.ShowMessage(c.message);
      ASSERT_EQ(answerer.boxes.size(), 1u);
      EXPECT_EQ(answerer.boxes[0].caption, c.caption);
      EXPECT_TRUE(answerer.boxes[0].Shows(c.message.text));
      EXPECT_EQ(answerer.boxes[0].owner, dlg.m_hWnd);
      EXPECT_EQ(answerer.boxes[0].icon, ::LoadIconA(nullptr, c.icon));
    }
    End(dlg);
  });
  EXPECT_EQ(ApplicationName(), "velmora_win32_ui_tests");
}

TEST_F(Win32DownloadDlgTest, EscapeEnterAndClosingEndTheWindow) {
  const struct {
    const char* name;
    std::function<void(const CDownloadDlg&)> end;
    INT_PTR result;
  } cases[] = {
      {"Escape", [](const CDownloadDlg& d) { ::PostMessageA(d.m_portCombo, WM_KEYDOWN, VK_ESCAPE, 0); }, IDCANCEL},
      {"Enter in the port list", [](const CDownloadDlg& d) { ::PostMessageA(d.m_portCombo, WM_KEYDOWN, VK_RETURN, 0); },
       IDOK},
      {"the close box", [](const CDownloadDlg& d) { ::PostMessageA(d.m_hWnd, WM_SYSCOMMAND, SC_CLOSE, 0); }, IDCANCEL},
      {"WM_CLOSE", [](const CDownloadDlg& d) { ::PostMessageA(d.m_hWnd, WM_CLOSE, 0, 0); }, IDCANCEL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CDownloadDlg dlg(nullptr, Options());
    EXPECT_EQ(RunModal(dlg, [&] { c.end(dlg); }), c.result);
    EXPECT_EQ(dlg.m_hWnd, nullptr) << "the window is gone";
  }
}

// A click, or Enter while the button has the focus.
TEST_F(Win32DownloadDlgTest, StartWithoutTheFileSaysSoAndStaysIdle) {
  const struct {
    const char* name;
    std::function<void(const CDownloadDlg&)> press;
  } cases[] = {
      {"click", [](const CDownloadDlg& d) { Click(d, res::IDC_START_STOP); }},
      {"Enter on the button",
       [](const CDownloadDlg& d) {
         ::SendMessageA(d.m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Item(d, res::IDC_START_STOP)), TRUE);
         ::PostMessageA(Item(d, res::IDC_START_STOP), WM_KEYDOWN, VK_RETURN, 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CDownloadDlg dlg(nullptr, Options());
    RunModal(dlg, [&] {
      messages_.clear();
      c.press(dlg);
      EXPECT_TRUE(testing::PumpMessagesUntil([&] { return !messages_.empty(); }, dlg.m_hWnd));
      ASSERT_EQ(messages_.size(), 1u);
      EXPECT_EQ(messages_[0].text, "Open the file failed!");
      EXPECT_EQ(messages_[0].caption, "Firmware...");
      EXPECT_EQ(WindowText(dlg.m_hWnd), "Download-[qor.bin]");
      EXPECT_EQ(WindowText(Item(dlg, res::IDC_START_STOP)), "START");
      EXPECT_FALSE(dlg.IsDownloading());
      EXPECT_TRUE(::IsWindowVisible(dlg.m_hWnd)) << "the window stays open";
      EXPECT_TRUE(device_->Read([](FakeDevice& d) { return d.openedName.empty(); })) << "no port opened";
      End(dlg);
    });
  }
}

HANDLE NoEvent() {
  ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return nullptr;
}

// The platform's port whose events cannot be made: START says so in the
// reader's box, without owner, and the window stays ready for the next START.
TEST_F(Win32DownloadDlgTest, AnEventThatCannotBeCreatedIsReportedInItsOwnBox) {
  WriteFirmware(samples::SampleSealedFirmware());
  DownloadDlgOptions options = Options(false);
  options.makePort = [] { return std::make_unique<Win32SerialPort>(NoEvent); };
  CDownloadDlg dlg(nullptr, std::move(options));
  BoxAnswerer answerer("Firmware...");
  RunModal(dlg, [&] {
    for (int start = 0; start < 2; ++start) {
      SCOPED_TRACE(start);
      answerer.boxes.clear();
      Click(dlg, res::IDC_START_STOP);
      ASSERT_EQ(answerer.boxes.size(), 1u);
      const testing::BoxSeen& box = answerer.boxes[0];
      EXPECT_EQ(box.caption, "Firmware...");
      EXPECT_TRUE(box.Shows("Failed to create event for thread!"));
      EXPECT_EQ(box.owner, nullptr);
      EXPECT_EQ(box.icon, ::LoadIconA(nullptr, IDI_ERROR));
      EXPECT_FALSE(dlg.IsDownloading());
      EXPECT_EQ(WindowText(Item(dlg, res::IDC_START_STOP)), "START");
    }
    // A START that ends before the port (no file) shows its own box only. The
    // window holds the file after a START that failed at the port: the test
    // lets go of it to take it away.
    file_.Close();
    std::filesystem::remove(dir_ / "qor.bin");
    answerer.boxes.clear();
    messages_.clear();
    Click(dlg, res::IDC_START_STOP);
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].caption, "Firmware...");
    EXPECT_TRUE(answerer.boxes[0].Shows("Open the file failed!"));
    EXPECT_EQ(answerer.boxes[0].owner, dlg.m_hWnd);
    End(dlg);
  });
}

// The reader thread moves the bar through the window's bridge and ends the
// download on the window's thread, while that thread runs its message loop.
TEST_F(Win32DownloadDlgTest, ADownloadRunsToCompletionThroughTheWindow) {
  WriteFirmware(samples::SampleSealedFirmware());
  CDownloadDlg dlg(nullptr, Options());
  RunModal(dlg, [&] {
    ::SendMessageA(dlg.m_portCombo, CB_SETCURSEL, 2, 0);  // COM10
    const int paints = dlg.m_progress.PaintCount();
    Click(dlg, res::IDC_START_STOP);
    EXPECT_EQ(WindowText(Item(dlg, res::IDC_START_STOP)), "STOP");
    EXPECT_FALSE(::IsWindowEnabled(dlg.m_portCombo));
    EXPECT_TRUE(testing::PumpMessagesUntil([&] { return !dlg.IsDownloading(); }));
    EXPECT_EQ(WindowText(Item(dlg, res::IDC_START_STOP)), "START");
    EXPECT_TRUE(::IsWindowEnabled(dlg.m_portCombo));
    EXPECT_EQ(WindowText(dlg.m_hWnd), "Download-[qor.bin]");
    EXPECT_EQ(dlg.m_progress.GetPos(), 0);
    EXPECT_GT(dlg.m_progress.PaintCount(), paints + 2) << "the bar grew while the transfer ran";
    EXPECT_EQ(dlg.m_progress.Announcement(), DownloadEndAnnouncement(DownloadOutcome::kOk))
        << "a screen reader finds the result as the bar's description";
    End(dlg);
  });
  const std::uint32_t length = TransferLength(dlg.m_header);
  const std::size_t packets = (length + kBlockDataSize - 1) / kBlockDataSize;
  device_->Read([&](FakeDevice& d) {
    EXPECT_EQ(d.openedName, "COM10");
    EXPECT_EQ(d.wire.size(), 1 + packets * kPacketSize);
    if (d.wire.size() > kPacketSize) {
      EXPECT_EQ(d.wire[0], DL_HELLO);
      EXPECT_TRUE(std::equal(image_->begin(), image_->begin() + kBlockDataSize, d.wire.begin() + 1));
    }
    EXPECT_TRUE(d.closed);
    EXPECT_FALSE(d.lines.dtr) << "DTR drops at the end";
  });
  EXPECT_TRUE(messages_.empty());
}

TEST_F(Win32DownloadDlgTest, EveryWayOfEndingTheWindowStopsATransferFirst) {
  WriteFirmware(samples::SampleSealedFirmware());
  const struct {
    const char* name;
    std::function<void(const CDownloadDlg&)> end;
  } cases[] = {
      {"Escape", [](const CDownloadDlg& d) { ::PostMessageA(d.m_portCombo, WM_KEYDOWN, VK_ESCAPE, 0); }},
      {"OK (Enter away from the button)",
       [](const CDownloadDlg& d) { ::PostMessageA(d.m_portCombo, WM_KEYDOWN, VK_RETURN, 0); }},
      {"the close box", [](const CDownloadDlg& d) { ::PostMessageA(d.m_hWnd, WM_SYSCOMMAND, SC_CLOSE, 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    device_ = std::make_shared<FakeDevice>(10);  // silent after the hello and nine packets
    CDownloadDlg dlg(nullptr, Options());
    RunModal(dlg, [&] {
      device_->Change([&](FakeDevice& d) { d.watchedWindow = dlg.m_hWnd; });
      Click(dlg, res::IDC_START_STOP);
      ASSERT_TRUE(dlg.IsDownloading());
      const auto stalled = [&] { return device_->Read([](FakeDevice& d) { return d.writes > 10; }); };
      ASSERT_TRUE(testing::PumpMessagesUntil(stalled));
      EXPECT_EQ(dlg.m_progress.GetPos(), 9 * static_cast<int>(kBlockDataSize));
      c.end(dlg);
    });
    device_->Read([](FakeDevice& d) {
      EXPECT_TRUE(d.closedWhileWatchedShown) << "the port was released before the window went";
      EXPECT_FALSE(d.lines.dtr);
    });
  }
}

TEST_F(Win32DownloadDlgTest, TheEndOfTheSessionStopsATransfer) {
  WriteFirmware(samples::SampleSealedFirmware());
  device_ = std::make_shared<FakeDevice>(3);
  CDownloadDlg dlg(nullptr, Options());
  RunModal(dlg, [&] {
    Click(dlg, res::IDC_START_STOP);
    ASSERT_TRUE(dlg.IsDownloading());
    ::SendMessageA(dlg.m_hWnd, WM_ENDSESSION, TRUE, 0);
    EXPECT_FALSE(dlg.IsDownloading());
    EXPECT_TRUE(device_->Read([](FakeDevice& d) { return d.closed && !d.lines.dtr; }));
    End(dlg);
  });
}

TEST_F(Win32DownloadDlgTest, ThePortListIsScannedAgainWhenItOpensUnlessADownloadRuns) {
  WriteFirmware(samples::SampleSealedFirmware());
  device_ = std::make_shared<FakeDevice>(3);
  CDownloadDlg dlg(nullptr, Options());
  RunModal(dlg, [&] {
    ::SendMessageA(dlg.m_portCombo, CB_SETCURSEL, 2, 0);  // COM10
    present_ = {"COM1", "COM3", "COM10"};                  // a board plugged in
    ::SendMessageA(dlg.m_portCombo, CB_SHOWDROPDOWN, TRUE, 0);
    ::SendMessageA(dlg.m_portCombo, CB_SHOWDROPDOWN, FALSE, 0);
    EXPECT_EQ(Ports(dlg), (std::vector<std::string>{"COM9", "COM1", "COM3", "COM10"}));
    EXPECT_EQ(::SendMessageA(dlg.m_portCombo, CB_GETCURSEL, 0, 0), 3) << "COM10 stays selected";
    Click(dlg, res::IDC_START_STOP);
    EXPECT_EQ(device_->Read([](FakeDevice& d) { return d.openedName; }), "COM10");
    const int scans = scans_;
    present_ = {"COM3"};
    ::SendMessageA(dlg.m_hWnd, WM_COMMAND, MAKEWPARAM(res::IDC_PORT_COMBO, CBN_DROPDOWN),
                   reinterpret_cast<LPARAM>(dlg.m_portCombo));
    EXPECT_EQ(scans_, scans) << "not while a download runs";
    EXPECT_EQ(Ports(dlg).size(), 4u);
    Click(dlg, res::IDC_START_STOP);  // STOP
    EXPECT_EQ(WindowText(Item(dlg, res::IDC_START_STOP)), "START");
    EXPECT_TRUE(::IsWindowEnabled(dlg.m_portCombo));
    End(dlg);
  });
}

}  // namespace
}  // namespace velmora::ui
