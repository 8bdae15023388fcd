// The relaunch of the game with its outcome argument.
#include "updater/tools.hpp"
#include "updater/updater.hpp"

namespace updater {

void launch(std::string_view outcome) {
    run(tools::open, {"-n", current.path(), "--args", "--", std::string(outcome)});
}

}  // namespace updater
