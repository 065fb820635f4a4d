#include "ui/qt/percent_progress_ctrl.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QPaintEvent>
#include <QPalette>
#include <QResizeEvent>

#include "ui/qt/buffered_paint_dc.h"
#include "window/accessible_text.h"
#include "window/progress_math.h"

namespace velmora::ui {

namespace {

// The background of edit fields and lists (the palette's Base), read once.
BarColour EditFieldBackground() {
  const QColor base = QApplication::palette().color(QPalette::Base);
  return BarColour{static_cast<std::uint8_t>(base.red()), static_cast<std::uint8_t>(base.green()),
                   static_cast<std::uint8_t>(base.blue())};
}

// The widget property that marks a bound bar's window for the factory below.
constexpr char kBarProperty[] = "velmoraPercentBar";

// The bar as assistive technology sees it. The control may go before its
// widget (a dialog's members before its children): then the widget is a
// plain progress bar without value.
class BarAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  BarAccessible(QWidget* widget, CPercentProgressCtrl* bar)
      : QAccessibleWidget(widget, QAccessible::ProgressBar), m_bar(bar) {}

  QString text(QAccessible::Text t) const override {
    switch (t) {
      case QAccessible::Name:
        return QString::fromUtf8(kBarAccessibleName);
      case QAccessible::Value:
        return m_bar ? QString::fromStdString(BarAccessibleValue(*m_bar)) : QString();
      case QAccessible::Description:
        return m_bar ? QString::fromStdString(m_bar->Announcement()) : QString();
      default:
        return QAccessibleWidget::text(t);
    }
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  QVariant currentValue() const override { return m_bar ? m_bar->GetPos() : 0; }
  void setCurrentValue(const QVariant&) override {}  // read only: the download sets it
  QVariant maximumValue() const override { return m_bar ? m_bar->GetUpper() : 0; }
  QVariant minimumValue() const override { return m_bar ? m_bar->GetLower() : 0; }
  QVariant minimumStepSize() const override { return 0; }

 private:
  QPointer<CPercentProgressCtrl> m_bar;
};

QAccessibleInterface* BarAccessibleFactory(const QString&, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (!widget) return nullptr;
  auto* bar = widget->property(kBarProperty).value<QObject*>();
  if (!bar) return nullptr;
  return new BarAccessible(widget, static_cast<CPercentProgressCtrl*>(bar));
}

}  // namespace

QColor ToQColor(const BarColour& colour) { return QColor(colour.red, colour.green, colour.blue); }

CPercentProgressCtrl::CPercentProgressCtrl() : PercentBarState(EditFieldBackground()) {}

CPercentProgressCtrl::~CPercentProgressCtrl() {
  Unbind();
  if (m_window) {
    m_window->removeEventFilter(this);
    m_window->setProperty(kBarProperty, QVariant());
  }
}

void CPercentProgressCtrl::SubclassWindow(QWidget* window, std::shared_ptr<ToolkitCallBridge> bridge) {
  m_window = window;
  m_bridge = std::move(bridge);
  // No background erase: the paint covers the whole repainted area.
  window->setAttribute(Qt::WA_OpaquePaintEvent);
  window->setAutoFillBackground(false);
  window->installEventFilter(this);
  static const bool factoryInstalled = (QAccessible::installFactory(BarAccessibleFactory), true);
  (void)factoryInstalled;
  window->setProperty(kBarProperty, QVariant::fromValue<QObject*>(this));
  QObject::connect(window, &QObject::destroyed, this, [this] { Unbind(); });
  Bind(window->width());
}

// Repaints the whole control and returns once the paint has run.
void CPercentProgressCtrl::RedrawNow() {
  if (!m_bridge) return;
  m_bridge->Call([this] {
    if (!m_window) return;
    m_window->repaint();
    NotifyValueChanged();
  });
}

int CPercentProgressCtrl::SetWindowText(const char* text) {
  if (StoreText(text) && m_window) {
    m_window->update();
    NotifyValueChanged();
  }
  return 1;
}

void CPercentProgressCtrl::NotifyValueChanged() {
  QAccessibleValueChangeEvent event(m_window, GetPos());
  QAccessible::updateAccessibility(&event);
}

void CPercentProgressCtrl::Announce(const std::string& text) {
  m_strAnnouncement = text;
  if (!m_window) return;
  QAccessibleEvent changed(m_window, QAccessible::DescriptionChanged);
  QAccessible::updateAccessibility(&changed);
  QAccessibleEvent alert(m_window, QAccessible::Alert);
  QAccessible::updateAccessibility(&alert);
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
  // Qt 6.8 and later can ask the screen reader to speak the text itself.
  QAccessibleAnnouncementEvent announcement(m_window, QString::fromStdString(text));
  QAccessible::updateAccessibility(&announcement);
#endif
}

int CPercentProgressCtrl::GetWindowText(char* buffer, int size) const { return CopyWindowText(Text(), buffer, size); }

bool CPercentProgressCtrl::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_window) return false;
  switch (event->type()) {
    case QEvent::Paint:
      OnPaint(static_cast<QPaintEvent*>(event)->rect());
      return true;
    case QEvent::Resize:
      OnClientResized(m_window->width());
      return false;  // the widget's own handling goes on
    default:
      return false;
  }
}

void CPercentProgressCtrl::OnPaint(const QRect& clipBox) {
  ++m_nPaintCount;
  m_rcLastPaint = clipBox;
  QPainter paint(m_window);
  const std::optional<BarFrame> frame = Frame();
  if (!frame) return;  // the paint ends without drawing
  const QRect client = m_window->rect();
  const Rect r{client.left(), client.top(), client.left() + client.width(), client.top() + client.height()};
  {
    CBufferedPaintDC dc(&paint, clipBox);
    const Rect done{r.left, r.top, r.left + frame->DoneWidth(r.right - r.left), r.bottom};
    const Rect remaining{done.right, r.top, r.right, r.bottom};
    dc.FillSolidRect(done, ToQColor(DoneColour()));
    dc.FillSolidRect(remaining, ToQColor(RemainingColour()));
    const QString text = QString::fromStdString(frame->text);
    dc.SelectClipRect(done);
    dc.SetTextColor(ToQColor(TextOnDoneColour()));
    dc.DrawCenteredText(text, r);
    dc.SelectClipRect(remaining);
    dc.SetTextColor(ToQColor(TextOnRemainingColour()));
    dc.DrawCenteredText(text, r);
  }  // the off-screen image reaches the screen here, in one copy
}

}  // namespace velmora::ui
