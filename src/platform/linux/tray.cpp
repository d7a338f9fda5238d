// The indicator names its icon by theme name and folder, so the embedded
// artwork is written to the user's runtime folder first.
#include "platform/tray.h"

#include "platform/files.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

namespace platform {
namespace {

// The indicator looks up "<name>.svg" in the theme folder set in Start, so this name must match
// the file writeIcon creates.
constexpr const char* kIconName = "wanderkin-tray";

// A folded map with a route and a pin, in the window's colours.
constexpr std::string_view kIconSVG = R"SVG(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">
<rect x="2" y="2" width="60" height="60" rx="14" fill="#0f1420"/>
<path d="M12 18 L24 13 L40 19 L52 14 L52 46 L40 51 L24 45 L12 50 Z" fill="#e8efe9"/>
<path d="M24 13 L24 45 M40 19 L40 51" stroke="#9fb3a6" stroke-width="2"/>
<path d="M16 42 C24 36 30 40 36 32" stroke="#1f6f4a" stroke-width="3" fill="none" stroke-dasharray="4 3"/>
<path d="M42 36 C36 28 36 22 42 20 C48 22 48 28 42 36 Z" fill="#1f6f4a"/>
<circle cx="42" cy="25" r="2.6" fill="#e8efe9"/>
</svg>
)SVG";

core::Result<std::string> writeIcon() {
  // The per-user folder, named with the uid and made 0700, sits inside GLib's user runtime folder.
  std::string folder = JoinPath(g_get_user_runtime_dir(), "wanderkin-" + std::to_string(::getuid()));
  if (auto made = MakeDirs(folder, 0700); !made) return core::Wrapped("tray icon", std::move(made.error()));
  std::string path = JoinPath(folder, std::string(kIconName) + ".svg");
  GError* err = nullptr;
  // GLib writes through a temporary file and a rename, so the indicator never sees a half-written
  // icon.
  if (!g_file_set_contents(path.c_str(), kIconSVG.data(), static_cast<gssize>(kIconSVG.size()), &err)) {
    std::string why = err ? err->message : "unknown";
    g_clear_error(&err);
    return core::Fail("tray icon: write " + path + ": " + why);
  }
  // The folder is returned rather than the file, because the indicator takes a theme folder plus
  // an icon name.
  return folder;
}

class IndicatorTray final : public Tray {
 public:
  explicit IndicatorTray(TrayOptions options) : options_(std::move(options)) {}
  // The indicator is set passive before the last reference is dropped; a tray whose Start failed
  // early has no indicator to release.
  ~IndicatorTray() override {
    if (indicator_) {
      app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator_);
    }
  }

  core::Result<void> Start() {
    // The icon is written before any indicator exists, so a write failure returns with nothing to
    // clean up.
    auto folder = writeIcon();
    if (!folder) return core::Fail(std::move(folder.error()));
    indicator_ = app_indicator_new("wanderkin", kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_icon_theme_path(indicator_, folder->c_str());
    app_indicator_set_title(indicator_, options_.tooltip.c_str());
    GtkWidget* menu = gtk_menu_new();
    for (std::size_t i = 0; i < options_.items.size(); ++i) {
      const TrayItem& item = options_.items[i];
      // An empty text makes a separator, and that item's action and tooltip are ignored.
      if (item.text.empty()) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
        continue;
      }
      GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
      if (!item.tooltip.empty()) gtk_widget_set_tooltip_text(entry, item.tooltip.c_str());
      // The unary + turns the lambda into a plain function pointer for G_CALLBACK. The user data
      // is the address of item.action inside options_, which stays valid as long as the tray
      // lives.
      g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer action) {
                         const auto& run = *static_cast<const std::function<void()>*>(action);
                         // An empty std::function makes the menu entry do nothing.
                         if (run) run();
                       }),
                       const_cast<std::function<void()>*>(&item.action));
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
      // clickItem counts separators too: with items [Open, "", Quit], clickItem 2 makes a
      // secondary click on the icon activate Quit. An index that lands on a separator matches
      // nothing.
      if (static_cast<int>(i) == options_.clickItem) app_indicator_set_secondary_activate_target(indicator_, entry);
    }
    gtk_widget_show_all(menu);
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    // The indicator is made visible only after its menu is attached.
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return {};
  }

 private:
  TrayOptions options_;  // the menu's actions point into it
  AppIndicator* indicator_ = nullptr;
};

}  // namespace

// When Start fails, the unique_ptr destroys the tray, and its destructor releases an indicator if
// one was made.
core::Result<std::unique_ptr<Tray>> StartTray(TrayOptions options) {
  auto tray = std::make_unique<IndicatorTray>(std::move(options));
  if (auto started = tray->Start(); !started) return core::Fail(std::move(started.error()));
  return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace platform
