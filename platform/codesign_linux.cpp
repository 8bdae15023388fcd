// Placeholder until the seal lands: no bundle has a static code object yet.
#include "platform/system.hpp"

namespace platform {

int SystemPlatform::staticCodeCreateWithPath(const Url&, std::uint32_t, std::unique_ptr<StaticCode>&) { return -1; }
int SystemPlatform::codeCopyDesignatedRequirement(const StaticCode&, std::uint32_t, std::unique_ptr<Requirement>&) { return -1; }
int SystemPlatform::staticCodeCheckValidity(const StaticCode&, std::uint32_t, const Requirement&) { return -1; }

}  // namespace platform
