#pragma once

#include <QPixmap>

namespace clipwarden::app {

// The 24 x 24 picture in front of every captured video: a document with a
// folded corner and a play mark. Drawn by code; needs a QGuiApplication.
QPixmap DrawStateImage();

}  // namespace clipwarden::app
