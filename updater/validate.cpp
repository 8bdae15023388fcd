// Validation of the new bundle: signature against the installed bundle's
// designated requirement, version string, then the execution assessment.
#include "updater/tools.hpp"
#include "updater/updater.hpp"

namespace updater {

void validate(const platform::Url& bundle) {
    std::unique_ptr<platform::Requirement> requirement;
    {
        std::unique_ptr<platform::StaticCode> installed;
        if (os->staticCodeCreateWithPath(current, 0, installed) != 0 || !installed) throw Failure::invalid;
        if (os->codeCopyDesignatedRequirement(*installed, 0, requirement) != 0 || !requirement)
            throw Failure::invalid;
    }
    {
        std::unique_ptr<platform::StaticCode> candidate;
        if (os->staticCodeCreateWithPath(bundle, 0, candidate) != 0 || !candidate) throw Failure::invalid;
        if (os->staticCodeCheckValidity(*candidate, platform::checkAllArchitectures | platform::checkNestedCode,
                                        *requirement) != 0)
            throw Failure::invalid;
    }
    std::optional<std::string> version;
    {
        std::unique_ptr<platform::InfoDictionary> info;
        {
            const auto opened = os->bundle(bundle);
            if (!opened) throw Failure::invalid;
            info = opened->infoDictionary();
        }
        if (!info) throw Failure::invalid;
        version = info->text("CFBundleShortVersionString");
    }
    if (!version || !os->canonicallyEqual(*version, args[3])) throw Failure::invalid;

    run(tools::spctl, {"--assess", "--type", "execute", bundle.path()});
}

}  // namespace updater
