// The whole install chain run on the calling thread, the way both front ends drive it.
#pragma once

#include <functional>
#include <optional>

#include "install/install_chain.h"

namespace vortel::test {

// observer, when given, sees each job after it ran and before its result is handed back.
inline install::ChainOutcome runWholeChain(
    install::InstallChain& chain, Progress& progress,
    const std::function<void(const install::ChainJob&, int result)>& observer = {}) {
    std::optional<install::ChainJob> job = chain.start();
    while (job) {
        const int result = install::runChainJob(*job, chain.context(), progress);
        if (observer) observer(*job, result);
        job = chain.jobDone(result);
    }
    return chain.outcome();
}

}  // namespace vortel::test
