#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>
#include <string>

#include "testsupport/qt/Polling.h"

namespace clipwarden::testsupport {

// How many of every other pixel in each direction are clearly coloured
// (saturated and not dark): a test picture shows hundreds, a black or grey
// panel none.
inline int ColouredPixels(const QImage& image) {
  int count = 0;
  for (int y = 0; y < image.height(); y += 2) {
    for (int x = 0; x < image.width(); x += 2) {
      const QColor colour = image.pixelColor(x, y);
      if (colour.saturation() > 100 && colour.value() > 60) ++count;
    }
  }
  return count;
}

// Waits, running events, until `widget` shows a picture and then until that
// picture changes, as a playing video's does. Empty when both happened, else
// which did not.
inline std::string MovingPictureProblem(QWidget& widget) {
  QImage first;
  if (!WaitRunningEvents([&] {
        first = widget.grab().toImage();
        return ColouredPixels(first) > 100;
      })) {
    return "the preview shows no picture";
  }
  if (!WaitRunningEvents([&] { return widget.grab().toImage() != first; })) {
    return "the preview's picture does not move";
  }
  return {};
}

}  // namespace clipwarden::testsupport
