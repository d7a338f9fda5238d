// An X server of our own for tests of windows: Xvfb on a display number it
// picks itself, local connections only, stopped with the object.
//
//   testsupport::VirtualDisplay display;
//   if (!display.Ok()) GTEST_SKIP() << display.Why();
//   setenv("DISPLAY", display.Name().c_str(), 1);
#pragma once

#include <string>
#include <sys/types.h>

namespace testsupport {

class VirtualDisplay {
 public:
  VirtualDisplay();
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  bool Ok() const { return !name_.empty(); }
  // Why it could not start.
  const std::string& Why() const { return why_; }
  // ":<n>", for DISPLAY.
  const std::string& Name() const { return name_; }

  // The whole screen as a PNG file (through xwd and ImageMagick); false
  // when either tool is missing or fails.
  bool Screenshot(const std::string& png) const;

 private:
  pid_t pid_ = -1;
  std::string name_;
  std::string why_;
};

// Whether a test that needs a display must run rather than skip: in CI the
// tools are installed, so their absence is a failure.
bool DisplayRequired();

}  // namespace testsupport
