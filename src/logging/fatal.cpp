#include "logging/fatal.h"

#include <unistd.h>

#include "logging/logger.h"
#include "platform/files.h"
#include "platform/message_box.h"

namespace logging {

std::string startupFailureText(const core::Error& error, std::string_view dataDir) {
  return error.Text() + "\n\nThe full log is in:\n" + logPath(dataDir);
}

void showFatalDialog(std::string_view title, std::string_view text) {
  // Standard error always: a headless start has no other place to say it.
  std::string message;
  message.reserve(title.size() + text.size() + 2);
  message.append(title).append("\n").append(text).append("\n");
  platform::WriteAll(STDERR_FILENO, message);
  platform::ShowErrorMessage(title, text);
}

}  // namespace logging
