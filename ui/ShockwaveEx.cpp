#include "ui/ShockwaveEx.h"

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>

namespace clipwarden::ui {

namespace {

bool IsPointerEvent(QEvent::Type type) {
  return type == QEvent::MouseMove || type == QEvent::MouseButtonPress ||
         type == QEvent::MouseButtonRelease || type == QEvent::MouseButtonDblClick ||
         type == QEvent::Wheel;
}

TShiftState ShiftOf(const QMouseEvent& event) {
  const Qt::KeyboardModifiers keys = event.modifiers();
  const Qt::MouseButtons buttons = event.buttons();
  return TShiftState{.shift = keys.testFlag(Qt::ShiftModifier),
                     .alt = keys.testFlag(Qt::AltModifier),
                     .ctrl = keys.testFlag(Qt::ControlModifier),
                     .left = buttons.testFlag(Qt::LeftButton),
                     .right = buttons.testFlag(Qt::RightButton),
                     .middle = buttons.testFlag(Qt::MiddleButton)};
}

}  // namespace

TShockwaveFlashEx::TShockwaveFlashEx(QWidget* parent) : TShockwaveFlash(parent) {
  installEventFilter(this);
}

QMenu* TShockwaveFlashEx::PopupMenu() const { return popup_menu_; }

void TShockwaveFlashEx::SetPopupMenu(QMenu* menu) { popup_menu_ = menu; }

bool TShockwaveFlashEx::eventFilter(QObject* watched, QEvent* event) {
  if (watched != this) return TShockwaveFlash::eventFilter(watched, event);
  if (event->type() == QEvent::Leave) {
    mouse_pressed_ = false;
    return false;
  }
  if (!IsPointerEvent(event->type())) return false;
  const QPointer<TShockwaveFlashEx> self(this);
  try {
    if (!RaiseEvents(event)) return true;
    return !PlayerReceives(event);
  } catch (const std::exception& error) {
    if (self) Report(error);
    return true;
  }
}

bool TShockwaveFlashEx::RaiseEvents(QEvent* event) {
  if (event->type() == QEvent::Wheel) return true;
  const auto& mouse = *static_cast<QMouseEvent*>(event);
  const QPoint at = mouse.position().toPoint();
  // While a button is held Qt keeps sending the pointer here even outside;
  // such an event means the pointer has left the control.
  if (!rect().contains(at)) mouse_pressed_ = false;
  const TShiftState shift = ShiftOf(mouse);
  const QPointer<TShockwaveFlashEx> self(this);
  switch (event->type()) {
    case QEvent::MouseMove:
      if (OnMouseMove) OnMouseMove(this, shift, at.x(), at.y());
      break;
    case QEvent::MouseButtonPress:
      if (mouse.button() == Qt::LeftButton) {
        if (OnMouseDown) OnMouseDown(this, TMouseButton::mbLeft, shift, at.x(), at.y());
        if (self) mouse_pressed_ = true;
      } else if (mouse.button() == Qt::RightButton) {
        mouse_pressed_ = true;
      }
      break;
    case QEvent::MouseButtonRelease:
      if (mouse.button() == Qt::LeftButton) {
        if (OnMouseUp) OnMouseUp(this, TMouseButton::mbLeft, shift, at.x(), at.y());
        if (!self) break;
        // Consumed before the click runs, so a failing click cannot leave a
        // press behind for the next release.
        const bool completes_click = mouse_pressed_;
        mouse_pressed_ = false;
        if (completes_click && OnClick) OnClick(this);
      } else if (mouse.button() == Qt::RightButton && popup_menu_ && mouse_pressed_) {
        mouse_pressed_ = false;
        RunPopupMenu(at);
      }
      break;
    case QEvent::MouseButtonDblClick:
      if (mouse.button() == Qt::LeftButton) mouse_pressed_ = false;
      break;
    default:
      break;
  }
  return !self.isNull();
}

bool TShockwaveFlashEx::PlayerReceives(QEvent* event) {
  if (event->type() == QEvent::Wheel || event->type() == QEvent::MouseMove) return true;
  const Qt::MouseButton button = static_cast<QMouseEvent*>(event)->button();
  if (button == Qt::RightButton && event->type() == QEvent::MouseButtonPress) return Menu();
  const bool left_message =
      button == Qt::LeftButton &&
      (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease ||
       event->type() == QEvent::MouseButtonDblClick);
  const bool right_release =
      button == Qt::RightButton && event->type() == QEvent::MouseButtonRelease;
  if (left_message || right_release) return !lock_mouse_click_;
  return true;
}

void TShockwaveFlashEx::RunPopupMenu(const QPoint& position) {
  QMenu* menu = popup_menu_;
  menu->exec(mapToGlobal(position));
}

void TShockwaveFlashEx::Report(const std::exception& error) {
  if (ErrorReport) {
    ErrorReport(error);
    return;
  }
  QMessageBox::critical(window(), QApplication::applicationDisplayName(),
                        QString::fromLocal8Bit(error.what()));
}

}  // namespace clipwarden::ui
