#include "tests/support/recording_platform.hpp"

#include "updater/updater.hpp"

namespace recording {
namespace {

class RecordingTask final : public platform::Task {
public:
    RecordingTask(std::vector<std::string>& calls, std::unique_ptr<platform::Task> real)
        : calls_(calls), real_(std::move(real)) {}
    void setExecutableURL(const platform::Url& executable) override {
        record_ = executable.path();
        real_->setExecutableURL(executable);
    }
    void setArguments(std::vector<std::string> arguments) override {
        for (const auto& argument : arguments) record_ += " " + argument;
        real_->setArguments(std::move(arguments));
    }
    void launch() override {
        calls_.push_back("start " + record_);
        real_->launch();
    }
    void waitUntilExit() override { real_->waitUntilExit(); }
    int terminationStatus() const override { return real_->terminationStatus(); }

private:
    std::vector<std::string>& calls_;
    std::unique_ptr<platform::Task> real_;
    std::string record_;
};

}  // namespace

std::unique_ptr<platform::Task> RecordingPlatform::task() {
    return std::make_unique<RecordingTask>(calls, real().task());
}

int enter(RecordingPlatform& platform, std::vector<std::string> arguments) {
    try {
        return updater::entry(platform, std::move(arguments));
    } catch (const fake::Exit& exit) {
        return exit.status;
    }
}

}  // namespace recording
