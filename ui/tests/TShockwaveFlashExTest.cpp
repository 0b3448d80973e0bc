#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <memory>
#include <string>
#include <vector>

#include "ui/ShockwaveEx.h"

namespace clipwarden::ui {
namespace {

// The control under test with the player's side replaced: Menu answers from
// a field, and the pointer events that reach the player are recorded.
class ProbedControl : public TShockwaveFlashEx {
 public:
  bool menu = true;
  bool menu_fails = false;
  int menu_reads = 0;
  std::vector<std::string> received;

  bool Menu() override {
    ++menu_reads;
    if (menu_fails) throw PlayerError("the player lost its menu");
    return menu;
  }

 protected:
  void PlayerPointerEvent(QEvent* event) override { received.push_back(Describe(event)); }

 private:
  static std::string Describe(QEvent* event) {
    if (event->type() == QEvent::Wheel) return "wheel";
    if (event->type() == QEvent::MouseMove) return "move";
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const std::string button = mouse->button() == Qt::LeftButton    ? "L"
                               : mouse->button() == Qt::RightButton ? "R"
                                                                    : "M";
    if (event->type() == QEvent::MouseButtonPress) return button + "down";
    if (event->type() == QEvent::MouseButtonRelease) return button + "up";
    return button + "dbl";
  }
};

constexpr QPoint kInside{40, 50};
constexpr QPoint kOutside{500, 50};

// One step of a pointer sequence, named as the table reads it.
void Deliver(QWidget& widget, const std::string& step) {
  const auto mouse = [&](QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held,
                         QPoint at) {
    QMouseEvent event(type, at, widget.mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
  };
  if (step == "Ldown")
    return mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, kInside);
  if (step == "Lup")
    return mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, kInside);
  if (step == "Lup-outside")
    return mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, kOutside);
  if (step == "Ldbl")
    return mouse(QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton, kInside);
  if (step == "Rdown")
    return mouse(QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, kInside);
  if (step == "Rup")
    return mouse(QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton, kInside);
  if (step == "Rdbl")
    return mouse(QEvent::MouseButtonDblClick, Qt::RightButton, Qt::RightButton, kInside);
  if (step == "Mdown")
    return mouse(QEvent::MouseButtonPress, Qt::MiddleButton, Qt::MiddleButton, kInside);
  if (step == "Mup")
    return mouse(QEvent::MouseButtonRelease, Qt::MiddleButton, Qt::NoButton, kInside);
  if (step == "move") return mouse(QEvent::MouseMove, Qt::NoButton, Qt::NoButton, kInside);
  if (step == "drag-out") return mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, kOutside);
  if (step == "wheel") {
    QWheelEvent event(kInside, widget.mapToGlobal(kInside), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&widget, &event);
    return;
  }
  if (step == "leave") {
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(&widget, &event);
    return;
  }
  FAIL() << "unknown step " << step;
}

struct PointerCase {
  const char* name;
  std::vector<std::string> steps;
  bool lock_mouse_click;
  bool menu;
  bool with_popup;
  std::vector<std::string> raised;  // the control's events, in order
  std::vector<std::string> player_got;
  bool pressed_after;
};

void PrintTo(const PointerCase& c, std::ostream* out) { *out << c.name; }

class PointerSequence : public ::testing::TestWithParam<PointerCase> {};

TEST_P(PointerSequence, RaisesEventsAndPassesMessagesAsListed) {
  const PointerCase& c = GetParam();
  ProbedControl control;
  control.menu = c.menu;
  control.SetLockMouseClick(c.lock_mouse_click);
  QMenu menu;
  menu.addAction("Item");
  std::vector<std::string> raised;
  QObject::connect(&menu, &QMenu::aboutToShow, [&] {
    raised.push_back("popup");
    QTimer::singleShot(0, &menu, &QMenu::close);
  });
  if (c.with_popup) control.SetPopupMenu(&menu);
  control.OnMouseDown = [&](QObject*, TMouseButton, TShiftState, int, int) {
    raised.push_back("down");
  };
  control.OnMouseUp = [&](QObject*, TMouseButton, TShiftState, int, int) {
    raised.push_back("up");
  };
  control.OnMouseMove = [&](QObject*, TShiftState, int, int) { raised.push_back("move"); };
  control.OnClick = [&](QObject*) { raised.push_back("click"); };
  control.show();

  for (const std::string& step : c.steps) Deliver(control, step);

  EXPECT_EQ(raised, c.raised);
  EXPECT_EQ(control.received, c.player_got);
  EXPECT_EQ(control.MousePressed(), c.pressed_after);
}

using V = std::vector<std::string>;

INSTANTIATE_TEST_SUITE_P(
    Table, PointerSequence,
    ::testing::Values(
        PointerCase{"PressRelease_ClicksOnce",
                    {"Ldown", "Lup"},
                    false,
                    true,
                    false,
                    V{"down", "up", "click"},
                    V{"Ldown", "Lup"},
                    false},
        PointerCase{"PressLeaveRelease_NoClick",
                    {"Ldown", "leave", "Lup"},
                    false,
                    true,
                    false,
                    V{"down", "up"},
                    V{"Ldown", "Lup"},
                    false},
        PointerCase{"PressDragOutReleaseOutside_NoClick",
                    {"Ldown", "drag-out", "Lup-outside"},
                    false,
                    true,
                    false,
                    V{"down", "move", "up"},
                    V{"Ldown", "move", "Lup"},
                    false},
        PointerCase{
            "ReleaseWithoutPress_NoClick", {"Lup"}, false, true, false, V{"up"}, V{"Lup"}, false},
        PointerCase{"RightPressThenLeftRelease_Clicks",
                    {"Rdown", "Lup"},
                    false,
                    true,
                    false,
                    V{"up", "click"},
                    V{"Rdown", "Lup"},
                    false},
        PointerCase{"DoubleClick_OnlyFirstReleaseClicks",
                    {"Ldown", "Lup", "Ldown", "Ldbl", "Lup"},
                    false,
                    true,
                    false,
                    V{"down", "up", "click", "down", "up"},
                    V{"Ldown", "Lup", "Ldown", "Ldbl", "Lup"},
                    false},
        PointerCase{
            "PressOnly_StaysPressed", {"Ldown"}, false, true, false, V{"down"}, V{"Ldown"}, true},
        PointerCase{"MovesMiddleWheel_RaiseOnlyMoves",
                    {"move", "Mdown", "Mup", "wheel", "Rdbl"},
                    false,
                    true,
                    false,
                    V{"move"},
                    V{"move", "Mdown", "Mup", "wheel", "Rdbl"},
                    false},
        PointerCase{"RightPressRelease_PopsUpOnce",
                    {"Rdown", "Rup", "Rup"},
                    false,
                    true,
                    true,
                    V{"popup"},
                    V{"Rdown", "Rup", "Rup"},
                    false},
        PointerCase{
            "RightReleaseWithoutPress_NoPopup", {"Rup"}, false, true, true, V{}, V{"Rup"}, false},
        PointerCase{"LeftReleaseConsumesPress_NoPopup",
                    {"Ldown", "Lup", "Rup"},
                    false,
                    true,
                    true,
                    V{"down", "up", "click"},
                    V{"Ldown", "Lup", "Rup"},
                    false},
        PointerCase{"LeaveConsumesPress_NoPopup",
                    {"Rdown", "leave", "Rup"},
                    false,
                    true,
                    true,
                    V{},
                    V{"Rdown", "Rup"},
                    false},
        PointerCase{"NoPopupMenu_RightPressStays",
                    {"Rdown", "Rup"},
                    false,
                    true,
                    false,
                    V{},
                    V{"Rdown", "Rup"},
                    true},
        PointerCase{"Locked_ClicksButPlayerGetsNoLeftOrRightRelease",
                    {"Ldown", "Lup", "Ldown", "Ldbl", "Lup", "Rdown", "Rup", "move"},
                    true,
                    true,
                    true,
                    V{"down", "up", "click", "down", "up", "popup", "move"},
                    V{"Rdown", "move"},
                    false},
        PointerCase{"MenuOff_PlayerGetsNoRightPress",
                    {"Rdown", "Rup", "Rdown", "Rup"},
                    false,
                    false,
                    false,
                    V{},
                    V{"Rup", "Rup"},
                    true},
        PointerCase{"MenuOffAndLocked_PopupStillShows",
                    {"Rdown", "Rup"},
                    true,
                    false,
                    true,
                    V{"popup"},
                    V{},
                    false}),
    [](const ::testing::TestParamInfo<PointerCase>& param) {
      return std::string(param.param.name);
    });

TEST(TShockwaveFlashEx, ReportsShiftStateButtonAndPosition) {
  ProbedControl control;
  TMouseButton button = TMouseButton::mbRight;
  TShiftState shift;
  QPoint at;
  control.OnMouseDown = [&](QObject* sender, TMouseButton b, TShiftState s, int x, int y) {
    EXPECT_EQ(sender, &control);
    button = b;
    shift = s;
    at = {x, y};
  };
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(12, 34), control.mapToGlobal(QPointF(12, 34)),
                    Qt::LeftButton, Qt::LeftButton | Qt::MiddleButton,
                    Qt::ShiftModifier | Qt::AltModifier);
  QApplication::sendEvent(&control, &press);

  EXPECT_EQ(button, TMouseButton::mbLeft);
  EXPECT_EQ(shift, (TShiftState{.shift = true, .alt = true, .left = true, .middle = true}));
  EXPECT_EQ(at, QPoint(12, 34));
}

TEST(TShockwaveFlashEx, ReadsMenuAtEachRightPress) {
  ProbedControl control;
  Deliver(control, "Rdown");
  control.menu = false;
  Deliver(control, "Rdown");
  EXPECT_EQ(control.menu_reads, 2);
  EXPECT_EQ(control.received, V{"Rdown"});
}

TEST(TShockwaveFlashEx, MenuFailure_IsReportedAndWithholdsThePress) {
  ProbedControl control;
  control.menu_fails = true;
  std::vector<std::string> reports;
  control.ErrorReport = [&](const std::exception& error) { reports.emplace_back(error.what()); };
  Deliver(control, "Rdown");
  EXPECT_EQ(reports, V{"the player lost its menu"});
  EXPECT_TRUE(control.received.empty());
}

TEST(TShockwaveFlashEx, ClickHandlerFailure_IsReportedAndWithholdsTheRelease) {
  ProbedControl control;
  std::vector<std::string> reports;
  control.ErrorReport = [&](const std::exception& error) { reports.emplace_back(error.what()); };
  control.OnClick = [](QObject*) { throw PlayerError("no pause today"); };
  Deliver(control, "Ldown");
  Deliver(control, "Lup");
  EXPECT_EQ(reports, V{"no pause today"});
  EXPECT_EQ(control.received, V{"Ldown"});
  Deliver(control, "Lup");
  EXPECT_EQ(reports.size(), 1U) << "the failed click left no press behind";
}

TEST(TShockwaveFlashEx, UnassignedEvents_OnlyKeepState) {
  ProbedControl control;
  Deliver(control, "Ldown");
  EXPECT_TRUE(control.MousePressed());
  Deliver(control, "Lup");
  EXPECT_FALSE(control.MousePressed());
  EXPECT_EQ(control.received, (V{"Ldown", "Lup"}));
}

TEST(TShockwaveFlashEx, PopupMenuShowsAtThePointer) {
  ProbedControl control;
  control.move(30, 30);
  control.show();
  QMenu menu;
  menu.addAction("Item");
  QPoint shown_at;
  QObject::connect(&menu, &QMenu::aboutToShow, [&] {
    QTimer::singleShot(0, &menu, [&] {
      shown_at = menu.pos();
      menu.close();
    });
  });
  control.SetPopupMenu(&menu);
  Deliver(control, "Rdown");
  Deliver(control, "Rup");
  EXPECT_EQ(shown_at, control.mapToGlobal(kInside));
}

// Through the window system's own delivery rather than direct events.
TEST(TShockwaveFlashEx, RealClickAndDoubleClick_ToggleAsSingleMessagesWould) {
  ProbedControl control;
  control.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&control));
  int clicks = 0;
  control.OnClick = [&](QObject*) { ++clicks; };
  QWindow* window = control.windowHandle();
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, kInside);
  EXPECT_EQ(clicks, 1);
  // Qt makes press, release, press, double click, release of this.
  QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier, kInside);
  EXPECT_EQ(clicks, 2);
  EXPECT_FALSE(control.MousePressed());
}

}  // namespace
}  // namespace clipwarden::ui
