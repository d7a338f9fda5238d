// The desktop window shell: one native window hosting a web view whose page
// is served from memory and calls methods of one host object. Linux uses
// GTK 3 and WebKitGTK; other systems have no shell and RunWindow fails.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "core/error.h"

namespace platform {

// A method the page may call as `window.<object>.<Name>(...args)`: it gets
// the arguments as a JSON array; its answer resolves the page's promise, its
// error rejects it with the error's text. Runs on a worker thread, never on
// the window's own, so it may block (hub calls, dialogs through the shell).
using PageMethod = std::function<core::Result<boost::json::value>(const boost::json::array& args)>;

// A file of the page: its bytes and content type.
struct PageFile {
  std::string_view body;
  std::string_view contentType;
};

// The running shell, handed to the start hook. Safe to call from any thread.
class Shell {
 public:
  virtual ~Shell() = default;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  // Asks the window to close for good: the before-close hook decides, and
  // when it lets the window close, RunWindow returns after the shut-down hook.
  virtual void Quit() = 0;
  // The folder chosen in the system's dialog; empty when cancelled.
  virtual core::Result<std::string> PickFolder(std::string_view title, std::string_view start) = 0;
  virtual void OpenURL(std::string_view url) = 0;
};

struct WindowHooks {
  std::function<void(Shell&)> startup;  // the window exists (hidden or shown)
  std::function<void()> shutdown;       // the window closed for good
  // True keeps the window open (it is hidden instead, or not closed yet).
  std::function<bool()> beforeClose;
};

struct WindowOptions {
  std::string title;
  int width = 0, height = 0, minWidth = 0, minHeight = 0;
  bool startHidden = false;
  std::array<std::uint8_t, 4> background{255, 255, 255, 255};  // RGBA before the page paints
  // The page's files by path ("/" is the page itself); nullopt answers 404.
  std::function<std::optional<PageFile>(std::string_view path)> files;
  std::string object = "App";
  std::map<std::string, PageMethod, std::less<>> methods;
  WindowHooks hooks;
  // For tests that drive the page: a script run after every page load, and
  // where the page's `window.webkit.messageHandlers.wanderkinReport
  // .postMessage(text)` lands (on the window's thread). Empty: neither.
  std::string testScript;
  std::function<void(std::string_view)> testReport;
};

// Runs the window and its main loop on the calling thread until it closes
// for good; an error when no window could be made (no display, no shell).
core::Result<void> RunWindow(WindowOptions options);

}  // namespace platform
