#pragma once
// The main window: port list, progress bar and START/STOP button. It loads the
// firmware as it initialises, offers the serial ports, drives downloads through
// DownloadControl (it is the control's view) and opens the about box.

#include <QComboBox>
#include <QStyledItemDelegate>
#include <QDialog>
#include <QIcon>
#include <QPushButton>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "download/download_control.h"
#include "download/download_view.h"
#include "image/firmware_file.h"
#include "image/transmit_image.h"
#include "ui/qt/percent_progress_ctrl.h"
#include "ui/qt/ui_thread_bridge.h"
#include "window/port_list.h"

namespace velmora::ui {

// Item data of the port list: the port's path, and the label its open list shows.
inline constexpr int kPortPathRole = Qt::UserRole + 1;
inline constexpr int kPortLabelRole = Qt::UserRole + 2;

// The port list's open list shows each item's label instead of its short name.
class PortLabelDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    const QVariant label = index.data(kPortLabelRole);
    if (label.isValid()) option->text = label.toString();
  }
};

// The port list: rescans the ports each time it opens.
class PortComboBox : public QComboBox {
 public:
  using QComboBox::QComboBox;
  std::function<void()> beforePopup;
  void showPopup() override;
};

struct DownloadDlgOptions {
  std::vector<std::string> extraPorts;  // paths given with --port
  TransmitImage* image = nullptr;       // g_transmitImage when null
  FirmwareFile* file = nullptr;         // g_firmwareFile when null
  // Shows a message box; a real modal box when empty. Tests capture them.
  std::function<void(const Message&)> messageBox;
  // The serial ports present; BuildPortTable when empty.
  std::function<std::vector<std::string>(const std::vector<std::string>&)> portTable;
};

class CDownloadDlg : public QDialog, public DownloadView {
 public:
  explicit CDownloadDlg(QWidget* parent = nullptr, DownloadDlgOptions options = {});
  ~CDownloadDlg() override;

  // Initialises the window (controls, menu entry, icons, ports, firmware) and
  // runs it modally; returns how it ended.
  int DoModal();
  int OnInitDialog();

  void OnStartStop();
  void OnClose();
  void OnSysCommand(unsigned nID, long lParam);
  void OnOK();
  void OnCancel();
  QWidget* GetDlgItem(int id) const;
  DownloadControl& Control() { return *m_control; }
  void RescanPorts();

  // DownloadView
  int SelectedPortIndex() override;
  void SetButtonText(const std::string& text) override;
  void EnablePortList(bool enable) override;
  void SetTitle(const std::string& title) override;
  void SetProgressRange(int lower, int upper) override;
  int SetProgressPos(int pos) override;
  void ShowMessage(const Message& message) override;
  void BeginWaitCursor() override;
  void EndWaitCursor() override;
  void RunOnUiThread(const std::function<void()>& work) override;
  void PostToUiThread(const std::function<void()>& work) override;
  void ReleaseWaitingCalls() override;

  ImageHeader m_header;
  std::string m_strFirmwareFile;
  CPercentProgressCtrl m_progress;
  PortComboBox* m_portCombo = nullptr;
  QIcon m_hIcon;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void CreateControls();
  void DoDataExchange();
  void ShutdownDownloads();
  void AddAboutEntry();

  DownloadDlgOptions m_options;
  std::shared_ptr<UiThreadBridge> m_bridge;
  QPushButton* m_startStop = nullptr;
  QWidget* m_progressClient = nullptr;
  PortList m_ports;
  bool m_bAboutEntry = false;
  std::unique_ptr<DownloadControl> m_control;
};

// Where the minimised window draws its icon: centred by truncating division.
QPoint IconPosition(int clientWidth, int clientHeight, int iconWidth, int iconHeight);

}  // namespace velmora::ui
