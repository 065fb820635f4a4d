#include "ui/qt/download_dlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QAbstractItemView>
#include <QPainter>
#include <QStyle>

#include <algorithm>

#include "download/port_info.h"
#include "window/firmware_file_object.h"
#include "res/dialog_templates.h"
#include "res/resource_ids.h"
#include "ui/qt/about_box.h"
#include "ui/qt/app_icon.h"
#include "ui/qt/dialog_units.h"
#include "window/startup_load.h"
#include "platform/platform.h"

namespace velmora::ui {

namespace {

constexpr unsigned kSystemCommandClose = 0xF060;
constexpr char kControlIdProperty[] = "controlId";

DownloadSettings SettingsFor(const std::string& firmwareFile) {
  DownloadSettings settings;
  settings.firmwareFile = firmwareFile;
  settings.debug = stdout;
  return settings;
}

}  // namespace

void PortComboBox::showPopup() {
  if (beforePopup) beforePopup();
  QComboBox::showPopup();
}

QPoint IconPosition(int clientWidth, int clientHeight, int iconWidth, int iconHeight) {
  return QPoint((clientWidth - iconWidth + 1) / 2, (clientHeight - iconHeight + 1) / 2);
}

CDownloadDlg::CDownloadDlg(QWidget* parent, DownloadDlgOptions options)
    : QDialog(parent),
      m_options(std::move(options)),
      m_bridge(UiThreadBridge::Create()),
      m_ports(m_options.extraPorts, m_options.portTable) {
  m_strFirmwareFile.clear();
  m_hIcon = AppIcon();
  m_strFirmwareFile = "qor.bin";
  CreateControls();
  m_control = std::make_unique<DownloadControl>(*this, m_options.image ? *m_options.image : g_transmitImage,
                                                m_header, m_options.file ? *m_options.file : g_firmwareFile,
                                                SettingsFor(m_strFirmwareFile));
}

CDownloadDlg::~CDownloadDlg() { ShutdownDownloads(); }

// After this no reader thread waits for the window or touches it.
void CDownloadDlg::ShutdownDownloads() {
  if (!m_control) return;
  m_bridge->Detach();
  m_control->Shutdown();
  m_control.reset();
}

// Template 102: a fixed-size dialog without minimise or maximise boxes.
void CDownloadDlg::CreateControls() {
  setWindowTitle(QString::fromUtf8(res::kDownloadDialog.caption));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFont(DialogFont());
  const DialogUnits du(font());
  setFixedSize(du.X(res::kDownloadDialog.cx), du.Y(res::kDownloadDialog.cy));
  QWidget* previous = nullptr;
  for (const res::ControlTemplate& control : res::kDownloadControls) {
    QRect where = du.Rect(control.x, control.y, control.cx, control.cy);
    QWidget* widget = nullptr;
    if (control.kind == res::ControlKind::kComboBox) {
      auto* combo = new PortComboBox(this);
      combo->setEditable(false);  // a drop-down list: no typed text
      combo->setMaxVisibleItems(std::max(1, (where.height() - du.Y(14)) / du.Y(10)));
      where.setHeight(du.Y(14));  // the template's height includes the dropped-down list
      widget = combo;
    } else if (control.kind == res::ControlKind::kProgress) {
      // The border lies outside the client area that the bar fills.
      auto* frame = new QFrame(this);
      frame->setFrameStyle(QFrame::Box | QFrame::Plain);
      frame->setLineWidth(1);
      m_progressClient = new QWidget(frame);
      m_progressClient->setGeometry(1, 1, where.width() - 2, where.height() - 2);
      m_progressClient->setAccessibleName(QString::fromUtf8(control.text));
      widget = frame;
    } else {
      auto* button = new QPushButton(QString::fromUtf8(control.text), this);
      button->setAutoDefault(false);  // Enter away from the button is the dialog's OK, not a click
      connect(button, &QPushButton::clicked, this, [this] { OnStartStop(); });
      m_startStop = button;
      widget = button;
    }
    widget->setGeometry(where);
    widget->setProperty(kControlIdProperty, control.id);
    widget->setFocusPolicy(control.tabStop ? Qt::StrongFocus : Qt::NoFocus);
    if (control.tabStop) {
      if (previous) setTabOrder(previous, widget);
      previous = widget;
    }
  }
}

QWidget* CDownloadDlg::GetDlgItem(int id) const {
  for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (child->property(kControlIdProperty).toInt() == id) return child;
  }
  return nullptr;
}

// Binds control 1001 to the progress bar and control 1000 to the port list.
void CDownloadDlg::DoDataExchange() {
  m_progress.SubclassWindow(m_progressClient, m_bridge);
  m_portCombo = static_cast<PortComboBox*>(GetDlgItem(res::IDC_PORT_COMBO));
  m_portCombo->setItemDelegate(new PortLabelDelegate(m_portCombo));
  // People plug their board in after opening the window: a list opened while
  // no download runs is rescanned.
  m_portCombo->beforePopup = [this] {
    if (!m_control->IsDownloading()) RescanPorts();
  };
}

void CDownloadDlg::RescanPorts() {
  const int current = m_portCombo->currentIndex();
  const std::string selected = current >= 0 ? m_portCombo->itemData(current, kPortPathRole).toString().toStdString() : "";
  const int index = m_ports.Rescan(selected);
  m_portCombo->clear();
  // The closed list shows a short name (ttyUSB0), the open one what is behind
  // each port, and the tooltip the whole path: two adapters never look alike.
  int widest = 0;
  for (const PortInfo& port : DescribePortPaths(m_ports.Names())) {
    const QString label = QString::fromStdString(port.Label());
    m_portCombo->addItem(QString::fromStdString(port.name));
    const int item = m_portCombo->count() - 1;
    m_portCombo->setItemData(item, QString::fromStdString(port.path), Qt::ToolTipRole);
    m_portCombo->setItemData(item, QString::fromStdString(port.path), kPortPathRole);
    m_portCombo->setItemData(item, label, kPortLabelRole);
    widest = std::max(widest, m_portCombo->fontMetrics().horizontalAdvance(label));
  }
  // The box keeps its template width; the opened list is as wide as the longest label.
  m_portCombo->view()->setMinimumWidth(widest + 2 * m_portCombo->fontMetrics().averageCharWidth() + 24);
  m_portCombo->setCurrentIndex(index);
  m_control->SetPortNames(m_ports.Names());
}

int CDownloadDlg::OnInitDialog() {
  DoDataExchange();
  AddAboutEntry();
  setWindowIcon(m_hIcon);
  RescanPorts();  // the first entry is selected
  const StartupLoad load =
      LoadFirmwareAtStartup(m_options.file ? *m_options.file : g_firmwareFile, m_strFirmwareFile,
                            m_options.image ? *m_options.image : g_transmitImage, m_header, *this, stdout);
  m_control->SetImageLoaded(load.loaded);
  return load.initResult;
}

int CDownloadDlg::DoModal() {
  if (OnInitDialog() == 1 && m_portCombo->isEnabled()) m_portCombo->setFocus();
  return exec();
}

void CDownloadDlg::OnStartStop() { m_control->OnStartStop(); }

void CDownloadDlg::OnClose() { m_control->OnClose(); }

// A download stops before the window ends, whichever way it ends.
void CDownloadDlg::OnOK() {
  m_control->OnClose();
  accept();
}

void CDownloadDlg::OnCancel() {
  m_control->OnClose();
  reject();
}

void CDownloadDlg::OnSysCommand(unsigned nID, long /*lParam*/) {
  if ((nID & 0xFFF0) == res::IDM_ABOUTBOX) {
    CAboutBox about(this);
    about.exec();
  } else if ((nID & 0xFFF0) == kSystemCommandClose) {
    close();
  }
}

void CDownloadDlg::closeEvent(QCloseEvent* event) {
  OnClose();
  QDialog::closeEvent(event);
}

void CDownloadDlg::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      OnCancel();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (focusWidget() == m_startStop) {
        m_startStop->click();
      } else {
        OnOK();
      }
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

// The separator and "&About Velmora..." (command 16): Linux window managers
// offer no system menu a program can extend, so they form the window's
// context menu. (The Windows window is the native one, ui/win32.)
void CDownloadDlg::AddAboutEntry() { m_bAboutEntry = std::string(res::kAboutMenuText).size() > 0; }

void CDownloadDlg::contextMenuEvent(QContextMenuEvent* event) {
  if (!m_bAboutEntry) return;
  QMenu menu(this);
  menu.addSeparator();
  menu.addAction(QString::fromUtf8(res::kAboutMenuText), this, [this] { OnSysCommand(res::IDM_ABOUTBOX, 0); });
  menu.exec(event->globalPos());
}

void CDownloadDlg::paintEvent(QPaintEvent* event) {
  if (!isMinimized()) {
    QDialog::paintEvent(event);
    return;
  }
  const int side = style()->pixelMetric(QStyle::PM_LargeIconSize);
  QPainter painter(this);
  painter.drawPixmap(IconPosition(width(), height(), side, side), m_hIcon.pixmap(side, side));
}

int CDownloadDlg::SelectedPortIndex() { return m_portCombo ? m_portCombo->currentIndex() : -1; }

void CDownloadDlg::SetButtonText(const std::string& text) { m_startStop->setText(QString::fromStdString(text)); }

void CDownloadDlg::EnablePortList(bool enable) { m_portCombo->setEnabled(enable); }

void CDownloadDlg::SetTitle(const std::string& title) { setWindowTitle(QString::fromStdString(title)); }

void CDownloadDlg::SetProgressRange(int lower, int upper) { m_progress.SetRange(lower, upper); }

int CDownloadDlg::SetProgressPos(int pos) { return m_progress.SetPos(pos); }

void CDownloadDlg::ShowMessage(const Message& message) {
  if (m_options.messageBox) {
    m_options.messageBox(message);
    return;
  }
  // An empty caption is the application's: its name, the program file's base name.
  const QString caption = message.caption.empty() ? QCoreApplication::applicationName()
                                                  : QString::fromStdString(message.caption);
  QMessageBox box(message.icon == MessageIcon::kError ? QMessageBox::Critical : QMessageBox::Warning, caption,
                  QString::fromStdString(message.text), QMessageBox::Ok, this);
  box.exec();
}

void CDownloadDlg::BeginWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }

void CDownloadDlg::EndWaitCursor() { QApplication::restoreOverrideCursor(); }

void CDownloadDlg::RunOnUiThread(const std::function<void()>& work) { m_bridge->Call(work); }

void CDownloadDlg::PostToUiThread(const std::function<void()>& work) { m_bridge->Post(work); }

void CDownloadDlg::ReleaseWaitingCalls() { m_bridge->ReleaseWaiters(); }

}  // namespace velmora::ui
