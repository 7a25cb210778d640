// Publishing: a releases folder (release_tree.h) made into a static catalog that any web
// server, CDN or object store can serve, with server/nginx/vortel.conf as the reference.
//
// The output folder:
//   current -> generations/<id>          what the web server's root names; swapped in one
//                                        rename, so a half-written catalog is never served
//   generations/<id>/
//     kestra/vortel/<M>_<P>.xml          the answer to kestra/vortel.aspx?mapindex=M&apindex=P
//     kestra/version/<sha1>.xml          the answer to kestra/CharckVersion.aspx?sha1hash=<sha1>
//                                        for each program build published or in builds.txt
//     kestra/version/unknown.xml         a "device" root without a version, for other builds
//     packages/<sha1>.rar                every volume, named by the SHA-1 of its bytes: a new
//                                        content is a new name, so a file may be cached for ever
//     Fake/Kestra.exe                    the placeholder program, when the releases hold one
//     404.html                           the page for any other path
//     packages.txt                       the packages its own answers name (not served)
//   .vortel-catalog, .lock               the mark of a catalog of this tool's; the publish lock
//
// Every package is proven before anything is published (package_check.h); a refusal leaves
// the catalog served as it was and removes what the run wrote. Each generation is whole by
// itself (a host may be given "current" alone): besides its own packages it holds, as hard
// links, those of the generations kept before it, so a device that read an answer a moment ago,
// or from a cache, still finds every package it names. keepGenerations generations stay on
// disk, older ones are removed.
//
// Disk: reads the releases folder; writes only below the output folder. Blocks for the whole
// run; one run per output folder at a time (others get busy).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "publish/document_signer.h"
#include "publish/publish_error.h"

namespace vortel::publish {

struct PublishOptions {
    std::string releases;  // the releases folder
    std::string output;    // the catalog folder; made when missing
    // Where devices fetch the packages from, ending in '/': this server, a CDN or a mirror.
    // A source's address is baseUrl + "packages/<sha1>.rar".
    std::string baseUrl;
    const DocumentSigner* signer = nullptr;  // signs every answer when given
    // Generations kept, the new one included (at least 1); the packages of all of them are
    // served by the new one.
    unsigned keepGenerations = 2;
};

struct PublishReport {
    std::string generation;              // its folder name below generations/ ("000007-<UTC time>")
    std::vector<std::string> answers;    // paths below the generation, in order
    std::vector<std::string> versions;   // the same for the version answers
    std::vector<std::string> packages;   // the same for the volumes
    std::uint64_t packageBytes = 0;
    std::vector<std::string> warnings;
};

// A base address as the catalog writes it: "http://" or "https://" with a host, a trailing
// '/' added when missing. False for anything else.
bool normaliseBaseUrl(std::string& url);

Outcome publishCatalog(const PublishOptions& options, PublishReport& report);

}  // namespace vortel::publish
