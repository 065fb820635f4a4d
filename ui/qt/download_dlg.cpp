#include "ui/qt/download_dlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QAbstractItemView>
#include <QPainter>
#include <QStyle>

#include <algorithm>

#include "res/dialog_templates.h"
#include "res/resource_ids.h"
#include "ui/qt/about_box.h"
#include "ui/qt/app_icon.h"
#include "ui/qt/dialog_units.h"
#include "window/accessible_text.h"
#include "window/icon_position.h"

namespace velmora::ui {

namespace {

constexpr unsigned kSystemCommandClose = 0xF060;
constexpr char kControlIdProperty[] = "controlId";

}  // namespace

void PortComboBox::showPopup() {
  if (beforePopup) beforePopup();
  QComboBox::showPopup();
}

CDownloadDlg::CDownloadDlg(QWidget* parent, DownloadDlgOptions options)
    : QDialog(parent), m_bridge(CreateUiThreadBridge()) {
  m_strFirmwareFile.clear();
  m_hIcon = AppIcon();
  m_strFirmwareFile = "qor.bin";
  CreateControls();
  // An empty caption is the application's: its name, the program file's base name.
  DownloadWindowWidgets& widgets = *this;
  m_controller = std::make_unique<DownloadWindowController>(widgets, m_progress, m_bridge, m_header, m_strFirmwareFile,
                                                            QCoreApplication::applicationName().toStdString(),
                                                            std::move(options));
}

// After this no reader thread waits for the window or touches it.
CDownloadDlg::~CDownloadDlg() { m_controller.reset(); }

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
      // Readers on Linux name a list box by the label that names it: one
      // that is never shown, since the window's design has none.
      combo->setAccessibleName(QString::fromUtf8(kPortListAccessibleName));
      auto* label = new QLabel(QString::fromUtf8(kPortListAccessibleName), this);
      label->setBuddy(combo);
      label->hide();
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
      widget = frame;
    } else {
      auto* button = new QPushButton(QString::fromUtf8(control.text), this);
      button->setAccessibleDescription(QString::fromUtf8(kStartStopAccessibleDescription));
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
  m_portCombo->beforePopup = [this] { m_controller->OnPortListOpening(); };
}

// The closed list shows a short name (ttyUSB0), the open one what is behind
// each port, and the tooltip the whole path: two adapters never look alike.
void CDownloadDlg::FillPortList(const std::vector<PortInfo>& ports, int selected) {
  m_portCombo->clear();
  int widest = 0;
  for (const PortInfo& port : ports) {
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
  m_portCombo->setCurrentIndex(selected);
}

int CDownloadDlg::OnInitDialog() {
  DoDataExchange();
  AddAboutEntry();
  setWindowIcon(m_hIcon);
  return m_controller->OnInitDialog();  // the first port is selected
}

int CDownloadDlg::DoModal() {
  if (OnInitDialog() == 1 && m_portCombo->isEnabled()) m_portCombo->setFocus();
  return exec();
}

// A download stops before the window ends, whichever way it ends.
void CDownloadDlg::OnOK() {
  OnClose();
  accept();
}

void CDownloadDlg::OnCancel() {
  OnClose();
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
  const IconPoint at = IconPosition(width(), height(), side, side);
  QPainter painter(this);
  painter.drawPixmap(at.x, at.y, m_hIcon.pixmap(side, side));
}

void CDownloadDlg::ShowBox(const Message& message) {
  QMessageBox box(message.icon == MessageIcon::kError ? QMessageBox::Critical : QMessageBox::Warning,
                  QString::fromStdString(message.caption), QString::fromStdString(message.text), QMessageBox::Ok,
                  this);
  box.exec();
}

void CDownloadDlg::ShowWaitCursor(bool wait) {
  if (wait) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

}  // namespace velmora::ui
