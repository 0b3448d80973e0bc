#include "ui/DialogSupport.h"

#include <QDialog>
#include <QFont>
#include <QLabel>
#include <QScreen>
#include <QShowEvent>
#include <QWidget>
#include <QWindow>

namespace clipwarden::ui {

void ApplyDialogLook(QDialog& dialog, QSize client) {
  dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                        Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  dialog.setFixedSize(client);
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(11);
  dialog.setFont(font);
}

void PlaceLabel(QLabel& label, const QRect& place) {
  label.setGeometry(place);
  const int needed = label.sizeHint().width();
  if (needed > place.width()) label.resize(needed, place.height());
}

namespace {

// A message box centred on the screen when its owner is not on the screen
// yet (an error while the main window is being shown, say): Qt would centre
// it on the owner's unplaced rectangle, at the screen's top left corner.
class MessageBox : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);
    const QWidget* owner = parentWidget();
    const QWindow* owner_window = owner != nullptr ? owner->window()->windowHandle() : nullptr;
    if (event->spontaneous() || (owner_window != nullptr && owner_window->isExposed())) return;
    const QScreen* on = owner != nullptr && owner->screen() != nullptr ? owner->screen() : screen();
    if (on == nullptr) return;
    move(on->availableGeometry().center() - QPoint(width() / 2, height() / 2));
  }
};

}  // namespace

void ShowMessage(QWidget* owner, QMessageBox::Icon icon, const QString& caption,
                 const QString& text) {
  auto* box = new MessageBox(icon, caption, text, QMessageBox::Ok, owner);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->exec();
}

}  // namespace clipwarden::ui
