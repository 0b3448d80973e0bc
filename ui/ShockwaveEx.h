#pragma once

#include <QPointer>
#include <exception>
#include <functional>

#include "ui/ShockwaveFlashObjects_TLB.h"

class QMenu;
class QMouseEvent;

namespace clipwarden::ui {

enum class TMouseButton { mbLeft, mbRight, mbMiddle };

// The keys and buttons held when a pointer event was sent.
struct TShiftState {
  bool shift = false;
  bool alt = false;
  bool ctrl = false;
  bool left = false;
  bool right = false;
  bool middle = false;
  bool operator==(const TShiftState&) const = default;
};

using TNotifyEvent = std::function<void(QObject* sender)>;
using TMouseEvent =
    std::function<void(QObject* sender, TMouseButton button, TShiftState shift, int x, int y)>;
using TMouseMoveEvent = std::function<void(QObject* sender, TShiftState shift, int x, int y)>;

// The player control as the main window uses it: the embedded media player
// plus its own pointer handling, which sees every pointer event before the
// player does.
//
// First the control raises its events and keeps MousePressed: a move raises
// OnMouseMove; a left press raises OnMouseDown and sets MousePressed; a left
// release raises OnMouseUp, then OnClick when MousePressed was set, and
// clears it; a right press sets MousePressed; a right release with a
// PopupMenu and MousePressed set clears it and runs the menu at the pointer
// until it closes. Then it decides whether the player gets the event: a
// right press only while the player's Menu is on (read at each press), left
// presses, releases and double clicks and right releases only while
// LockMouseClick is off; everything else always.
//
// Leaving the control's area clears MousePressed, so a press that wanders
// off completes no click and opens no menu. Qt keeps delivering the
// pointer to the pressed widget while a button is held, so an event whose
// position lies outside the control counts as having left it first. Qt
// reports the second press of a double click as a press followed by the
// double click; the double click clears MousePressed so that, as with the
// single double-click message, only the first release completes a click.
//
// An event is raised only when assigned. A std::exception leaving a handler,
// the menu or Menu is handed to ErrorReport and the event is withheld from
// the player; without an ErrorReport it is shown in a message box.
// GUI thread only.
class TShockwaveFlashEx : public TShockwaveFlash {
  Q_OBJECT

 public:
  explicit TShockwaveFlashEx(QWidget* parent = nullptr);

  TMouseEvent OnMouseDown;
  TMouseEvent OnMouseUp;
  TMouseMoveEvent OnMouseMove;
  TNotifyEvent OnClick;
  std::function<void(const std::exception&)> ErrorReport;

  QMenu* PopupMenu() const;
  void SetPopupMenu(QMenu* menu);
  bool LockMouseClick() const { return lock_mouse_click_; }
  void SetLockMouseClick(bool on) { lock_mouse_click_ = on; }
  bool MousePressed() const { return mouse_pressed_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Raises the pointer events and updates the pressed state, before the
  // player sees the event. False when the control went away meanwhile.
  bool RaiseEvents(QEvent* event);
  // Then: whether the player receives the event.
  bool PlayerReceives(QEvent* event);
  void RunPopupMenu(const QPoint& position);
  void Report(const std::exception& error);

  QPointer<QMenu> popup_menu_;
  bool lock_mouse_click_ = false;
  bool mouse_pressed_ = false;
};

}  // namespace clipwarden::ui
