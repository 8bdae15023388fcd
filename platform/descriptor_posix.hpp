// An open file descriptor, closed with its owner, and what the POSIX layers
// do with directory descriptors.
#pragma once

#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace platform {

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// The names in the open directory `dir`, without "." and ".."; `shown` names
// it in an error.
std::vector<std::string> namesIn(int dir, const std::string& shown);

}  // namespace platform
