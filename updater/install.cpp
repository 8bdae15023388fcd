// The install transaction: mount, copy, validate, exchange, relaunch; the
// detach and the removal run on every way out, in that order.
#include <utility>

#include "updater/tools.hpp"
#include "updater/updater.hpp"

namespace updater {
namespace {

// Runs a clean-up when the scope is left, however it is left.
template <typename F>
class Finally {
public:
    explicit Finally(F f) : f_(std::move(f)) {}
    Finally(const Finally&) = delete;
    Finally& operator=(const Finally&) = delete;
    ~Finally() { f_(); }

private:
    F f_;
};

}  // namespace

void apply() {
    const platform::Url image = checkImage();

    const platform::Url temporary = files->itemReplacementDirectory(current);
    const Finally removal([&]() noexcept {
        try {
            files->removeItem(temporary);
        } catch (...) {
        }
    });

    const platform::Url volume = temporary.appendingPathComponent("volume");
    files->createDirectory(volume);

    run(tools::hdiutil, {"attach", image.path(), "-readonly", "-nobrowse", "-mountpoint", volume.path()});
    const Finally detach([&]() noexcept {
        try {
            run(tools::hdiutil, {"detach", volume.path()});
        } catch (...) {
        }
    });

    const platform::Url fresh = temporary.appendingPathComponent("QUILLMERE.app");
    run(tools::ditto, {volume.appendingPathComponent("QUILLMERE.app").path(), fresh.path()});

    validate(fresh);

    const auto swap = [&] {
        if (os->renamex_np(current.path().c_str(), fresh.path().c_str(), platform::renameSwap) != 0)
            throw Failure::swap;
    };
    swap();
    try {
        launch("--updated");
    } catch (...) {
        swap();  // a failed exchange back replaces the relaunch's error
        throw;
    }
}

}  // namespace updater
