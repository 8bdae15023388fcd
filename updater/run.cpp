// The tool runner: every system tool is started here and waited for.
#include "updater/updater.hpp"

namespace updater {

void run(std::string_view tool, std::vector<std::string> arguments) {
    const auto task = os->task();
    task->setExecutableURL(os->fileURLWithPath(tool));
    task->setArguments(std::move(arguments));
    task->launch();
    task->waitUntilExit();
    if (task->terminationStatus() != 0) throw Failure::command;
}

}  // namespace updater
