#pragma once

#include <QMessageBox>
#include <QRect>
#include <QSize>
#include <QString>

class QDialog;
class QLabel;
class QWidget;

namespace clipwarden::ui {

// The application title, the caption of the program's own message boxes.
inline constexpr char kAppTitle[] = "Clipwarden";

// Gives a dialog the program's dialog look: a fixed client area of `client`,
// a title bar with only a close box and the small Tahoma font (or the
// desktop's fallback for it). The background stays the palette's Window
// colour, the face colour of dialogs; making it Button would turn every
// label's text to ButtonText.
void ApplyDialogLook(QDialog& dialog, QSize client);

// Places a label at its rectangle in the dialog, widened when the font in use
// needs more room, so its text is never cut off.
void PlaceLabel(QLabel& label, const QRect& place);

// Shows a modal message box with one OK button and waits until it closes.
// The box lives on the heap and deletes itself, so an owner destroyed while
// the box is open takes the box with it safely.
void ShowMessage(QWidget* owner, QMessageBox::Icon icon, const QString& caption,
                 const QString& text);

}  // namespace clipwarden::ui
