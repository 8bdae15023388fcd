// The road of one update. Each step lives in the file named for it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"

namespace updater {

// What a step of the update throws when it fails; nothing else travels with it.
enum class Failure { invalid, command, swap };

// Set once at start, then only read.
extern platform::Platform* os;
extern platform::FileManager* files;
extern std::vector<std::string> args;
extern platform::Url current;
extern platform::Instant deadline;

// The whole program after the platform is chosen; gives the exit status.
int entry(platform::Platform& platform, std::vector<std::string> arguments);

// The process id rule: a 32-bit signed decimal, one optional sign, ASCII digits.
std::optional<int> parsePid(std::string_view text);

// The image check: the image's location once its name and digest pass.
platform::Url checkImage();
void apply();
void validate(const platform::Url& bundle);
void run(std::string_view tool, std::vector<std::string> arguments);
void launch(std::string_view outcome);

}  // namespace updater
