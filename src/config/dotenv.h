// The optional .env file: KEY=value lines that fill in variables the
// environment leaves unset or empty.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace config {

// Reads the first readable of: .env beside the running program, .env in the
// working folder. Only that one file is used.
void loadDotEnv();

// The same with the candidate folders given, in order.
void loadDotEnvFrom(const std::vector<std::string>& folders);

// Applies the lines of one .env file's content to the environment.
void applyDotEnv(std::string_view content);

}  // namespace config
