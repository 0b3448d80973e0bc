#pragma once

namespace clipwarden::system {

// What the settings store needs of the main window: its outer size (frame
// included) and whether it is maximised. The main window implements it; tests
// use a plain record.
class WindowGeometry {
 public:
  virtual ~WindowGeometry() = default;

  virtual int OuterWidth() const = 0;
  virtual int OuterHeight() const = 0;
  virtual bool Maximised() const = 0;

  virtual void SetOuterWidth(int width) = 0;
  virtual void SetOuterHeight(int height) = 0;
  virtual void SetMaximised(bool maximised) = 0;
};

}  // namespace clipwarden::system
