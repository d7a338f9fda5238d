// The window shell on GTK 3 and WebKitGTK. The page comes from memory
// through a URI scheme of our own (nothing listens on a port), calls the
// host object through a script message handler, and gets its answers back
// as arguments of a fixed function: results and error texts travel as data
// and are never spliced into code.
#include "platform/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

namespace platform {
namespace {

// The scheme is registered in Run and allowed by decide; kPageURI must start with it.
constexpr const char* kScheme = "wanderkin-app";
constexpr const char* kPageURI = "wanderkin-app://app/";
// One name serves for the script's messageHandlers lookup, the handler registration and the signal
// detail "script-message-received::<name>".
constexpr const char* kBridge = "wanderkinBridge";
// This handler is registered only when options_.testReport is set.
constexpr const char* kReport = "wanderkinReport";
// A call message is an id, a method name and its arguments: a folder path,
// a URL. Anything larger is not ours.
constexpr std::size_t kMaxMessage = 1 << 20;
// Four calls run at once, and up to kMaxWaiting more can wait; the 65th waiting call is refused by
// Submit.
constexpr unsigned kWorkers = 4;
constexpr std::size_t kMaxWaiting = 64;

// Runs `f` on the GTK thread at its next turn, also when called from it.
void onGtkThread(std::function<void()> f) {
  // The std::function is allocated on the heap and freed by the destroy notify after its single
  // run, since G_SOURCE_REMOVE ends the source. Even a call from the GTK thread is deferred to a
  // later loop turn.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(f)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Worker threads for the page's calls: methods may block on the hub or on
// a dialog, the window's thread never does. A burst beyond the queue is refused.
class CallPool {
 public:
  CallPool() {
    // The threads capture this, so the pool must stay where it was built; in GtkShell it is a
    // member.
    for (unsigned i = 0; i < kWorkers; ++i) threads_.emplace_back([this] { work(); });
  }
  ~CallPool() { Stop(); }

  bool Submit(std::function<void()> job) {
    std::lock_guard lock(mu_);
    // A submission is refused once Stop has begun or while kMaxWaiting calls are already queued.
    if (stopping_ || waiting_.size() >= kMaxWaiting) return false;
    waiting_.push_back(std::move(job));
    cv_.notify_one();
    return true;
  }
  // Calls not started are dropped; running ones finish.
  void Stop() {
    {
      std::lock_guard lock(mu_);
      // Because the queue is cleared here, workers finish their current job and then exit. A
      // second Stop joins nothing, since joined threads are no longer joinable.
      stopping_ = true;
      waiting_.clear();
    }
    cv_.notify_all();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

 private:
  void work() {
    while (true) {
      std::function<void()> job;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
        // Without stopping_, the wait predicate guarantees work, so an empty queue here means the
        // pool is stopping.
        if (waiting_.empty()) return;
        job = std::move(waiting_.front());
        waiting_.pop_front();
      }
      // The job runs outside the lock, so Submit and the other workers are not held up by a
      // blocking method.
      job();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> waiting_;
  bool stopping_ = false;
  // The destructor joins these threads in Stop before the mutex and queue they use are destroyed.
  std::vector<std::thread> threads_;
};

// The script every page load starts with: window[object] with one async
// function per method, and the settle function the answers arrive through.
std::string bridgeScript(const WindowOptions& options) {
  // The method names enter the script as a serialized JSON array, so a name is inserted as data,
  // never as code.
  boost::json::array names;
  for (const auto& [name, method] : options.methods) names.emplace_back(name);
  // Each call takes the next id, starting at 1, and parks its resolve and reject under that id
  // until settle arrives with the same id. settle ignores unknown or repeated ids.
  std::string script = R"JS((() => {
  const handler = window.webkit.messageHandlers.)JS";
  script += kBridge;
  script += R"JS(;
  const pending = new Map();
  let next = 1;
  Object.defineProperty(window, "__wanderkinBridge", { value: Object.freeze({
    settle(id, ok, text) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (ok) call.resolve(JSON.parse(text)); else call.reject(text);
    },
  }) });
  const host = {};
  for (const name of )JS";
  script += boost::json::serialize(names);
  script += R"JS() {
    host[name] = (...args) => new Promise((resolve, reject) => {
      const id = next++;
      pending.set(id, { resolve, reject });
      handler.postMessage(JSON.stringify({ id, method: name, args }));
    });
  }
  Object.defineProperty(window, )JS";
  // The object name is serialized as a JSON string literal, so quotes or backslashes in it cannot
  // end the script's string.
  script += boost::json::serialize(boost::json::string(options.object));
  script += R"JS(, { value: Object.freeze(host) });
})();)JS";
  return script;
}

// GVariant strings must be UTF-8; a method's error text may not be.
std::string validUTF8(std::string_view text) {
  // g_utf8_make_valid replaces invalid byte sequences, giving g_variant_new_string the UTF-8 it
  // requires.
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

std::string messageText(WebKitJavascriptResult* result) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // A message that is not a string becomes empty text, which fails to parse in receive and is
  // dropped.
  if (!jsc_value_is_string(value)) return {};
  gchar* text = jsc_value_to_string(value);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

class GtkShell final : public Shell, public std::enable_shared_from_this<GtkShell> {
 public:
  // RunWindow builds and runs the shell on one thread, so the thread recorded here is the one that
  // runs gtk_main.
  explicit GtkShell(WindowOptions options) : options_(std::move(options)), gtkThread_(std::this_thread::get_id()) {}

  core::Result<void> Run();

  void Show() override {
    // shared_from_this keeps the shell alive until the queued job runs. It requires the shell to
    // be owned by a shared_ptr, as RunWindow arranges.
    onGtkThread([self = shared_from_this()] {
      if (self->window_) {
        gtk_widget_show(self->window_);
        gtk_window_present(GTK_WINDOW(self->window_));
      }
    });
  }
  void Hide() override {
    onGtkThread([self = shared_from_this()] {
      if (self->window_) gtk_widget_hide(self->window_);
    });
  }
  void Quit() override {
    onGtkThread([self = shared_from_this()] {
      if (!self->window_) return;
      // Quit goes through the same beforeClose hook as the close button: when the hook keeps the
      // window open, it is hidden instead of destroyed.
      if (self->keepOpen()) return;
      gtk_widget_destroy(self->window_);
    });
  }
  core::Result<std::string> PickFolder(std::string_view title, std::string_view start) override;
  void OpenURL(std::string_view url) override {
    onGtkThread([self = shared_from_this(), uri = std::string(url)] { self->openURI(uri); });
  }

 private:
  bool keepOpen() {
    // Without a beforeClose hook the window always closes.
    bool keep = options_.hooks.beforeClose && options_.hooks.beforeClose();
    if (keep && window_) gtk_widget_hide(window_);
    return keep;
  }
  void openURI(const std::string& uri) {
    GError* err = nullptr;
    // Fails quietly where no browser is set up: there is nobody to tell.
    if (!gtk_show_uri_on_window(window_ ? GTK_WINDOW(window_) : nullptr, uri.c_str(), GDK_CURRENT_TIME, &err)) {
      g_clear_error(&err);
    }
  }
  std::string chooseFolder(const std::string& title, const std::string& start);
  void serve(WebKitURISchemeRequest* request);
  void receive(const std::string& message);
  void settle(std::int64_t id, bool ok, const std::string& text);
  bool decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

  WindowOptions options_;
  std::thread::id gtkThread_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  CallPool calls_;
  std::atomic<bool> closed_{false};
};

core::Result<std::string> GtkShell::PickFolder(std::string_view title, std::string_view start) {
  // On the GTK thread the dialog runs directly; queuing and then waiting would block the very loop
  // the queued job needs.
  if (std::this_thread::get_id() == gtkThread_) return chooseFolder(std::string(title), std::string(start));
  auto chosen = std::make_shared<std::promise<std::string>>();
  auto answer = chosen->get_future();
  onGtkThread([self = shared_from_this(), chosen, t = std::string(title), s = std::string(start)] {
    // closed_ is checked when the job finally runs, so no dialog opens after the window's loop has
    // ended.
    chosen->set_value(self->closed_ ? std::string() : self->chooseFolder(t, s));
  });
  // A window closing meanwhile cancels the choice.
  while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    if (closed_) return std::string();
  }
  return answer.get();
}

std::string GtkShell::chooseFolder(const std::string& title, const std::string& start) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), window_ ? GTK_WINDOW(window_) : nullptr,
                                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel", GTK_RESPONSE_CANCEL,
                                                  "_Select", GTK_RESPONSE_ACCEPT, nullptr);
  if (!start.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
  std::string folder;
  // gtk_dialog_run spins a nested main loop until the user answers. Any response other than
  // Select, including closing the dialog, leaves folder empty.
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (name) folder = name;
    g_free(name);
  }
  gtk_widget_destroy(dialog);
  return folder;
}

void GtkShell::serve(WebKitURISchemeRequest* request) {
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  std::optional<PageFile> file;
  // An empty or missing path is served as "/". Without a files callback, or when it returns
  // nullopt, the request fails with a not-found error.
  if (options_.files) file = options_.files(path && *path ? path : "/");
  if (!file) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // g_memdup2 copies the body, so the stream owns its bytes and frees them with g_free,
  // independent of the PageFile.
  GInputStream* body = g_memory_input_stream_new_from_data(g_memdup2(file->body.data(), file->body.size()),
                                                           static_cast<gssize>(file->body.size()), g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, static_cast<gint64>(file->body.size()));
  std::string type(file->contentType);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Our references to the response and the stream are dropped once the request has been finished
  // with them.
  g_object_unref(response);
  g_object_unref(body);
}

// A call from the page: {id, method, args}. Malformed messages have no id
// to answer and are dropped.
void GtkShell::receive(const std::string& message) {
  // The size is checked before parsing, and max_depth 32 bounds how deeply the JSON may nest.
  if (message.size() > kMaxMessage) return;
  boost::system::error_code ec;
  boost::json::parse_options limits;
  limits.max_depth = 32;
  boost::json::value parsed = boost::json::parse(message, ec, {}, limits);
  if (ec || !parsed.is_object()) return;
  const auto& call = parsed.as_object();
  const auto* id = call.if_contains("id");
  const auto* method = call.if_contains("method");
  // The id must be an int64: a fractional or non-numeric id, like a missing method, leaves nothing
  // to answer, so the message is dropped.
  if (!id || !id->is_int64() || !method || !method->is_string()) return;
  std::int64_t callID = id->as_int64();
  boost::json::array args;
  // Missing or non-array args become an empty array.
  if (const auto* a = call.if_contains("args"); a && a->is_array()) args = a->as_array();

  auto found = options_.methods.find(std::string_view(method->as_string()));
  if (found == options_.methods.end()) {
    // An unknown method is rejected at once, still on the GTK thread where the message signal
    // arrived.
    settle(callID, false, "unknown method: " + std::string(method->as_string()));
    return;
  }
  const PageMethod& run = found->second;
  // run refers into options_.methods, which lives as long as the shell that self keeps alive. The
  // args are moved into the job.
  bool queued = calls_.Submit([self = shared_from_this(), &run, callID, args = std::move(args)] {
    // This preset failure is replaced by run's result or by a caught exception's text.
    core::Result<boost::json::value> answer = core::Fail("the call failed");
    try {
      answer = run(args);
    } catch (const std::exception& e) {
      answer = core::Fail(std::string("the call failed: ") + e.what());
    } catch (...) {
      answer = core::Fail("the call failed");
    }
    bool ok = answer.has_value();
    // On success the page receives serialized JSON, which settle passes to JSON.parse; on failure
    // it receives plain text, which goes to reject.
    std::string text = ok ? boost::json::serialize(*answer) : answer.error().Text();
    // The answer hops back to the GTK thread, where view_ is used.
    onGtkThread([self, callID, ok, text = std::move(text)] { self->settle(callID, ok, text); });
  });
  // A refused submission is rejected at once, so the page's promise does not hang.
  if (!queued) settle(callID, false, "too many calls at once; try again");
}

void GtkShell::settle(std::int64_t id, bool ok, const std::string& text) {
  // After the window is destroyed or the loop has ended, answers are dropped, and the page's
  // promises stay pending.
  if (!view_ || closed_) return;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  // Numbers and texts are what the web view takes as arguments (no booleans).
  g_variant_dict_insert_value(&args, "id", g_variant_new_double(static_cast<double>(id)));
  // ok arrives as 1 or 0, which settle's `if (ok)` reads as true or false.
  g_variant_dict_insert_value(&args, "ok", g_variant_new_double(ok ? 1 : 0));
  g_variant_dict_insert_value(&args, "text", g_variant_new_string(validUTF8(text).c_str()));
  // The function body refers to id, ok and text, which WebKit binds from the dictionary's keys.
  // g_variant_dict_end hands the finished dictionary to the call.
  constexpr const char* kSettle = "window.__wanderkinBridge.settle(id, ok, text);";
  webkit_web_view_call_async_javascript_function(view_, kSettle, -1, g_variant_dict_end(&args), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

// The view shows only our own page: links elsewhere open in the browser.
bool GtkShell::decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  // Other decision types, such as responses, return false and are left to WebKit's default
  // handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return false;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view target = uri ? uri : "";
  // Only navigations within our own scheme proceed; a new-window request is ignored even when it
  // targets our scheme.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && target.starts_with(std::string(kScheme) + ":")) {
    return false;
  }
  // Web links are handed to the browser; any other target, such as file:, is simply ignored.
  if (target.starts_with("http://") || target.starts_with("https://")) openURI(std::string(target));
  webkit_policy_decision_ignore(decision);
  return true;
}

core::Result<void> GtkShell::Run() {
  // An ephemeral context keeps no cookies, cache or storage on disk.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(
      context, kScheme,
      [](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkShell*>(self)->serve(request); }, this,
      nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string script = bridgeScript(options_);
  // The script is injected at document start in the top frame only, so window[object] exists
  // before any page script runs.
  WebKitUserScript* bridge = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  // The content manager holds its own reference to the script, so ours is dropped here.
  webkit_user_script_unref(bridge);
  g_signal_connect(content, (std::string("script-message-received::") + kBridge).c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
                     static_cast<GtkShell*>(self)->receive(messageText(result));
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler(content, kBridge);
  if (options_.testReport) {
    g_signal_connect(content, (std::string("script-message-received::") + kReport).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
                       static_cast<GtkShell*>(self)->options_.testReport(messageText(result));
                     }),
                     this);
    webkit_user_content_manager_register_script_message_handler(content, kReport);
  }

  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  // The view holds the context and content manager it was built with, so our references are
  // dropped.
  g_object_unref(content);
  g_object_unref(context);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  if (!options_.testScript.empty()) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  const auto& bg = options_.background;
  // Colour bytes 0–255 become GDK's 0.0–1.0 range; for example, 15 becomes about 0.059.
  GdkRGBA background{bg[0] / 255.0, bg[1] / 255.0, bg[2] / 255.0, bg[3] / 255.0};
  webkit_web_view_set_background_color(view_, &background);
  g_signal_connect(view_, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer self) {
                     // true means decide ignored the request itself; false lets WebKit apply its
                     // default.
                     return static_cast<gboolean>(static_cast<GtkShell*>(self)->decide(d, t));
                   }),
                   this);
  if (!options_.testScript.empty()) {
    // The test script runs after every finished load, reloads included.
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
                       if (event != WEBKIT_LOAD_FINISHED) return;
                       const std::string& s = static_cast<GtkShell*>(self)->options_.testScript;
                       webkit_web_view_evaluate_javascript(view, s.c_str(), static_cast<gssize>(s.size()), nullptr,
                                                           nullptr, nullptr, nullptr, nullptr);
                     }),
                     this);
  }

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
  if (options_.width > 0 && options_.height > 0) {
    gtk_window_set_default_size(GTK_WINDOW(window_), options_.width, options_.height);
  }
  // Minimum-size hints are set when either minimum is positive; the other may stay 0.
  if (options_.minWidth > 0 || options_.minHeight > 0) {
    GdkGeometry hints{};
    hints.min_width = options_.minWidth;
    hints.min_height = options_.minHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) {
                     // Returning true from delete-event stops the window from being destroyed;
                     // keepOpen has already hidden it.
                     return static_cast<gboolean>(static_cast<GtkShell*>(self)->keepOpen());
                   }),
                   this);
  // Clearing the pointers turns later Show, Hide, Quit and settle calls into no-ops; gtk_main_quit
  // then ends the loop in Run.
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* shell = static_cast<GtkShell*>(self);
                     shell->window_ = nullptr;
                     shell->view_ = nullptr;
                     gtk_main_quit();
                   }),
                   this);
  webkit_web_view_load_uri(view_, kPageURI);
  // With startHidden the page still loads, but the window stays unseen until Show.
  if (!options_.startHidden) gtk_widget_show(window_);

  // The startup hook runs before the loop starts, so window calls it makes are queued and run on
  // the loop's first turns.
  if (options_.hooks.startup) options_.hooks.startup(*this);
  gtk_main();

  // closed_ is set before the shutdown hook and Stop, so waiting PickFolder calls return empty and
  // late answers are dropped. Stop then waits for running calls to finish.
  closed_ = true;
  if (options_.hooks.shutdown) options_.hooks.shutdown();
  calls_.Stop();
  return {};
}

// Any non-empty DISPLAY or WAYLAND_DISPLAY counts as a display.
bool hasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v && *v) return true;
  }
  return false;
}

}  // namespace

core::Result<void> RunWindow(WindowOptions options) {
  if (!hasDisplay()) return core::Fail("no display to show the window on (DISPLAY and WAYLAND_DISPLAY are unset)");
  // GTK is initialised without command-line arguments; gtk_init_check reports failure instead of
  // exiting the program.
  if (!gtk_init_check(nullptr, nullptr)) return core::Fail("cannot open the display");
  // The shell must be owned by a shared_ptr, because Show, PickFolder and the call jobs take
  // shared_from_this.
  auto shell = std::make_shared<GtkShell>(std::move(options));
  return shell->Run();
}

}  // namespace platform
