#pragma once
// The main window: port list, progress bar and START/STOP button, drawn with
// Qt Widgets. What it does (the firmware at start-up, the ports, downloads,
// how it stops and shuts down) is the shared DownloadWindowController's; this
// class builds the controls from the template, routes their events to it,
// shows what it asks for and opens the about box.

#include <QComboBox>
#include <QStyledItemDelegate>
#include <QDialog>
#include <QIcon>
#include <QPushButton>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image/transmit_image.h"
#include "ui/qt/percent_progress_ctrl.h"
#include "ui/qt/ui_thread_bridge.h"
#include "window/download_window_controller.h"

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

using DownloadDlgOptions = DownloadWindowOptions;

class CDownloadDlg : public QDialog, private DownloadWindowWidgets {
 public:
  explicit CDownloadDlg(QWidget* parent = nullptr, DownloadDlgOptions options = {});
  ~CDownloadDlg() override;

  // Initialises the window (controls, menu entry, icons, ports, firmware) and
  // runs it modally; returns how it ended.
  int DoModal();
  int OnInitDialog();

  void OnStartStop() { m_controller->OnStartStop(); }
  void OnClose() { m_controller->OnClose(); }
  void OnSysCommand(unsigned nID, long lParam);
  void OnOK();
  void OnCancel();
  QWidget* GetDlgItem(int id) const;
  DownloadControl& Control() { return m_controller->Control(); }
  void RescanPorts() { m_controller->RescanPorts(); }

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
  void AddAboutEntry();

  // DownloadWindowWidgets
  int SelectedPortIndex() override { return m_portCombo ? m_portCombo->currentIndex() : -1; }
  void EnablePortList(bool enable) override { m_portCombo->setEnabled(enable); }
  void SetButtonText(const std::string& text) override { m_startStop->setText(QString::fromStdString(text)); }
  void SetTitle(const std::string& title) override { setWindowTitle(QString::fromStdString(title)); }
  void FillPortList(const std::vector<PortInfo>& ports, int selected) override;
  void ShowBox(const Message& message) override;
  void ShowWaitCursor(bool wait) override;
  void Announce(const std::string& text) override { m_progress.Announce(text); }

  std::shared_ptr<ToolkitCallBridge> m_bridge;
  QPushButton* m_startStop = nullptr;
  QWidget* m_progressClient = nullptr;
  bool m_bAboutEntry = false;
  std::unique_ptr<DownloadWindowController> m_controller;
};

}  // namespace velmora::ui
