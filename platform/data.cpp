#include "platform/platform.hpp"

#include <utility>

namespace platform {

Data::Data(std::vector<std::uint8_t> copy)
    : copy_(std::move(copy)), bytes_(copy_.data()), size_(copy_.size()) {}

Data::Data(const std::uint8_t* bytes, std::size_t size, std::function<void()> release)
    : bytes_(bytes), size_(size), release_(std::move(release)) {}

Data::Data(Data&& other) noexcept { *this = std::move(other); }

Data& Data::operator=(Data&& other) noexcept {
    if (this != &other) {
        reset();
        const bool owned = other.bytes_ == other.copy_.data();
        copy_ = std::move(other.copy_);
        bytes_ = owned ? copy_.data() : other.bytes_;
        size_ = other.size_;
        release_ = std::move(other.release_);
        other.bytes_ = nullptr;
        other.size_ = 0;
        other.release_ = nullptr;
    }
    return *this;
}

Data::~Data() { reset(); }

void Data::reset() {
    if (release_) std::exchange(release_, nullptr)();
    copy_ = {};
    bytes_ = nullptr;
    size_ = 0;
}

}  // namespace platform
