// The tray icon and its menu, beside the window shell: the program stays
// there while its window is hidden. Linux uses an Ayatana AppIndicator
// (StatusNotifierItem, or the older tray where no host offers that).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"

namespace platform {

// A menu item; an empty text is a separator.
struct TrayItem {
  std::string text;
  std::string tooltip;
  std::function<void()> action;
};

struct TrayOptions {
  std::string tooltip;  // also the indicator's title
  std::vector<TrayItem> items;
  // The item (by index) that a click on the icon itself triggers.
  int clickItem = -1;
};

// The icon while it lives.
class Tray {
 public:
  virtual ~Tray() = default;
};

// Shows the icon. Call it on the window's thread (the shell's start hook):
// the actions run there too, so they must not block.
core::Result<std::unique_ptr<Tray>> StartTray(TrayOptions options);

}  // namespace platform
