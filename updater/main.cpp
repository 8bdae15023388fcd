#include "updater/updater.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc && argv[i] != nullptr; ++i) arguments.emplace_back(argv[i]);
    return updater::entry(platform::system(), std::move(arguments));
}
