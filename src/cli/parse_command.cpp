// vortel-cli parse FILE: reads an update description document with the description reader
// alone (no query, nothing added) and prints the records and the remove mode.
#include <fmt/format.h>

#include "cli/command.h"
#include "cli/human_text.h"
#include "cli/output.h"
#include "cli/record_json.h"
#include "discovery/remove_mode.h"
#include "discovery/update_document.h"

namespace vortel::cli {

int runParse(const Options& options, Reply& reply) {
    const std::string& file = options.arguments.front();
    discovery::UpdateInfos list;
    std::string problem;
    switch (discovery::readUpdateDocumentFile(file, list, discovery::ReadMode::append, &problem)) {
        case discovery::DocumentResult::ok:
            break;
        case discovery::DocumentResult::unreadable:
            return reply.usageError(fmt::format("cannot read {}: {}", file, problem));
        case discovery::DocumentResult::notXml:
            return reply.usageError(fmt::format("{} is not an XML document: {}", file, problem));
        case discovery::DocumentResult::wrongRoot:
        case discovery::DocumentResult::misaligned:  // a refresh only
        case discovery::DocumentResult::untrusted:   // the plain reader vets nothing
            return reply.usageError(fmt::format("{} is not an update description: {}", file, problem));
    }
    reply.document({{"updateinfos", toJson(list)}, {"removeMode", discovery::removeModeOf(list)}});
    reply.text(updateListText(list));
    return kExitSuccess;
}

}  // namespace vortel::cli
