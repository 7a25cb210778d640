#include "publish/catalog_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <set>

#include "discovery/package_type.h"
#include "platform/atomic_file.h"
#include "platform/descriptor.h"
#include "platform/file_system.h"
#include "publish/answer_document.h"
#include "publish/package_check.h"
#include "publish/release_tree.h"

namespace vortel::publish {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMarker = ".vortel-catalog";
constexpr const char* kLock = ".lock";
constexpr const char* kCurrent = "current";
constexpr const char* kGenerations = "generations";
constexpr const char* kOwnPackages = "packages.txt";
constexpr fs::perms kServedMode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::others_read;

constexpr const char* kNotFoundPage =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Not found</title></head>\n"
    "<body><h1>Not found</h1><p>This update server has no such file. Devices ask for "
    "kestra/vortel.aspx and kestra/CharckVersion.aspx, and fetch the packages those answers "
    "name.</p></body></html>\n";

// A folder removed with everything in it when it goes, unless kept.
class ScratchFolder {
  public:
    explicit ScratchFolder(fs::path path) : path_(std::move(path)) {}
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder() {
        std::error_code ec;
        if (!kept_) fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    void keep() { kept_ = true; }

  private:
    fs::path path_;
    bool kept_ = false;
};

bool isEmptyFolder(const fs::path& folder) {
    std::error_code ec;
    return fs::is_empty(folder, ec) && !ec;
}

// Makes the output folder or accepts one this tool made, so that a mistyped path never has
// its files mixed into a catalog or removed by the pruning.
Outcome prepareOutput(const fs::path& output) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(output, ec))) {
        fs::create_directories(output, ec);
        if (ec) return folderFailed(fmt::format("{}: cannot make it ({})", output.string(), ec.message()));
    } else if (!fs::is_directory(fs::symlink_status(output, ec))) {
        return folderFailed(output.string() + ": not a folder");
    } else if (!fs::exists(output / kMarker) && !isEmptyFolder(output)) {
        return folderFailed(output.string() + ": holds files but no catalog of vortel-publish; name a new or "
                                              "empty folder");
    }
    if (fs::exists(fs::symlink_status(output / kCurrent, ec)) && !fs::is_symlink(output / kCurrent, ec)) {
        return folderFailed((output / kCurrent).string() + ": not the link this tool swaps; remove it");
    }
    if (!platform::writeFileAtomically((output / kMarker).string(), "a catalog written by vortel-publish\n")) {
        return folderFailed(fmt::format("{}: cannot write in it", output.string()));
    }
    return std::nullopt;
}

Outcome lockOutput(const fs::path& output, platform::Descriptor& lock) {
    lock.reset(::open((output / kLock).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!lock.valid()) return folderFailed((output / kLock).string() + ": cannot open it");
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        return PublishError{PublishResult::busy, output.string() + ": another publish into it is running"};
    }
    return std::nullopt;
}

// The generations below generations/, oldest first.
std::vector<std::string> generationNames(const fs::path& output) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(output / kGenerations, ec)) {
        if (entry.is_directory(ec) && !entry.is_symlink(ec)) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// "000042-20240131T120502Z": a number one above the newest generation's, so that names sort
// in the order they were made even when the clock steps back or a name was pruned, and the
// time for the publisher who reads them.
std::string newGenerationName(const fs::path& output) {
    unsigned long last = 0;
    const std::vector<std::string> names = generationNames(output);
    if (!names.empty()) last = std::strtoul(names.back().c_str(), nullptr, 10);
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    return fmt::format("{:06}-{}", last + 1, stamp);
}

Outcome writeFile(const fs::path& root, const std::string& relative, const std::string& content) {
    const fs::path path = root / relative;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec || !platform::writeFileAtomically(path.string(), content)) {
        return folderFailed(path.string() + ": cannot write it");
    }
    return std::nullopt;
}

bool isPackageName(const std::string& name) {
    if (name.size() != 9 + 40 + 4 || !name.starts_with("packages/") || !name.ends_with(".rar")) return false;
    return std::all_of(name.begin() + 9, name.end() - 4,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// One run's state: the generation being built and what it holds so far.
class CatalogBuild {
  public:
    CatalogBuild(const PublishOptions& options, const fs::path& generation, const fs::path& staging,
                 const fs::path& served, PublishReport& report)
        : options_(options), generation_(generation), staging_(staging), served_(served), report_(report) {}

    Outcome addPair(const PairRelease& pair) {
        std::vector<AnswerEntry> entries;
        std::set<std::int32_t> types;
        for (const ReleaseFile& file : pair.files) {
            // Downloads are named after the type, and a device reads the first of a type only.
            if (!types.insert(file.description.type).second) {
                return refused(fmt::format("{}: a second {} package in the same answer; a device would keep only "
                                           "one of them",
                                           file.name, discovery::packageTypeRow(file.description.type)->word));
            }
            const CheckedPackage* package = nullptr;
            if (Outcome problem = check(pair, file, package)) return problem->withContext(file.name);
            entries.push_back(entryFor(pair, file, *package));
        }
        std::string answer = updateAnswer(entries);
        if (Outcome problem = checkAnswerReadsBack(answer, entries)) return problem->withContext(pair.name);
        const std::string name = fmt::format("kestra/vortel/{}_{}.xml", pair.mapIndex, pair.programIndex);
        if (Outcome problem = signAndWrite(name, std::move(answer), {pair.mapIndex, pair.programIndex, {}}))
            return problem->withContext(pair.name);
        report_.answers.push_back(name);
        return std::nullopt;
    }

    Outcome addPlaceholder(const std::string& placeholder) {
        if (placeholder.empty()) return std::nullopt;
        const fs::path target = generation_ / "Fake/Kestra.exe";
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (!ec) fs::copy_file(placeholder, target, ec);
        if (!ec) fs::permissions(target, kServedMode, ec);
        if (ec) return folderFailed(fmt::format("{}: cannot copy it ({})", target.string(), ec.message()));
        return std::nullopt;
    }

    Outcome addBuilds(const std::vector<KnownBuild>& builds) {
        for (const KnownBuild& build : builds) {
            if (Outcome problem = knowBuild(build.sha1, build.version, build.from)) return problem;
        }
        for (const auto& [sha1, known] : builds_) {
            const std::string name = "kestra/version/" + sha1 + ".xml";
            if (Outcome problem = signAndWrite(name, versionAnswer(known.first), {{}, {}, sha1})) return problem;
            report_.versions.push_back(name);
        }
        if (Outcome problem = signAndWrite("kestra/version/unknown.xml", versionAnswer(""), {})) return problem;
        return writeFile(generation_, "404.html", kNotFoundPage);
    }

    // The packages that this generation's answers name, for the generations after it.
    Outcome writeOwnPackages() const {
        std::string list;
        for (const std::string& name : own_) list += name + "\n";
        return writeFile(generation_, kOwnPackages, list);
    }

    // A device that read an answer of a recent generation, a minute ago or from a cache, still
    // finds the packages it names in this one: they are linked in beside the new ones.
    Outcome carryPackagesOf(const fs::path& older) {
        std::ifstream list(older / kOwnPackages);
        for (std::string name; std::getline(list, name);) {
            if (!isPackageName(name) || own_.contains(name)) continue;
            const fs::path target = generation_ / name;
            std::error_code ec;
            if (fs::exists(target, ec)) continue;
            fs::create_directories(target.parent_path(), ec);
            fs::create_hard_link(older / name, target, ec);
            if (ec) fs::copy_file(older / name, target, ec);
            if (ec) return folderFailed(fmt::format("{}: cannot carry it over ({})", target.string(), ec.message()));
        }
        return std::nullopt;
    }

  private:
    // Every description's package is proven on its own (the program file depends on its path);
    // volumes with the same bytes are stored once.
    Outcome check(const PairRelease& pair, const ReleaseFile& file, const CheckedPackage*& out) {
        const fs::path staging = staging_ / std::to_string(packages_.size());
        CheckedPackage package;
        if (Outcome problem = checkPackage(pair, file, staging.string(), package)) return problem;
        if (Outcome problem = publishVolumes(package)) return problem;
        std::error_code ec;
        fs::remove_all(staging, ec);
        if (!package.programSha1.empty()) {
            if (Outcome problem = knowBuild(package.programSha1, file.description.version,
                                            file.name + " (" + package.programFile + ")")) {
                return problem;
            }
        }
        packages_.push_back(std::move(package));
        out = &packages_.back();
        return std::nullopt;
    }

    Outcome publishVolumes(const CheckedPackage& package) {
        for (const CheckedVolume& volume : package.volumes) {
            const std::string name = "packages/" + volume.sha1.hex() + ".rar";
            const fs::path target = generation_ / name;
            std::error_code ec;
            fs::create_directories(target.parent_path(), ec);
            own_.insert(name);
            if (fs::exists(target, ec)) continue;  // the same bytes, from another description
            // Readable by the web server's own user, whatever the release file allowed.
            fs::permissions(volume.staged, kServedMode, ec);
            if (!ec) fs::rename(volume.staged, target, ec);
            if (ec) return folderFailed(fmt::format("{}: cannot put it in place ({})", target.string(), ec.message()));
            report_.packages.push_back(name);
            report_.packageBytes += volume.size;
        }
        return std::nullopt;
    }

    Outcome knowBuild(const std::string& sha1, const std::string& version, const std::string& from) {
        auto [at, fresh] = builds_.emplace(sha1, std::pair{version, from});
        if (!fresh && at->second.first != version) {
            return refused(fmt::format("program build {} is version \"{}\" in {} and \"{}\" in {}", sha1,
                                       at->second.first, at->second.second, version, from));
        }
        return std::nullopt;
    }

    AnswerEntry entryFor(const PairRelease& pair, const ReleaseFile& file, const CheckedPackage& package) const {
        AnswerEntry entry;
        entry.description = &file.description;
        entry.devices.push_back(pair.model);
        for (const std::string& device : file.description.devices) {
            if (device != pair.model) entry.devices.push_back(device);
        }
        entry.unpackedBytes = package.unpackedBytes;
        for (const CheckedVolume& volume : package.volumes) {
            entry.sources.push_back(
                AnswerSource{options_.baseUrl + "packages/" + volume.sha1.hex() + ".rar", volume.size, volume.digest});
        }
        return entry;
    }

    Outcome signAndWrite(const std::string& name, std::string document, const AnswerClaims& claims) {
        if (options_.signer != nullptr) {
            if (Outcome problem = options_.signer->sign(document, claims)) return problem->withContext("signing " + name);
        }
        if (Outcome problem = writeFile(generation_, name, document)) return problem;
        keepValidator(name, document);
        return std::nullopt;
    }

    // A web server's ETag and Last-Modified come from a file's size and time. An answer that a
    // publish leaves as it was keeps the time it was served with, so caches and devices get 304;
    // a changed one gets a later time than before even within the same second, so its size
    // alone (the same for a new package digest) never lets it pass as the old one.
    void keepValidator(const std::string& name, const std::string& document) const {
        const fs::path before = served_ / name;
        const fs::path now = generation_ / name;
        std::error_code ec;
        const fs::file_time_type servedTime = fs::last_write_time(before, ec);
        if (ec) return;
        std::string old;
        const bool same = fs::file_size(before, ec) == document.size() && !ec && readWhole(before, old) && old == document;
        if (same) {
            fs::last_write_time(now, servedTime, ec);
        } else if (fs::last_write_time(now, ec) < servedTime + std::chrono::seconds(1)) {
            fs::last_write_time(now, servedTime + std::chrono::seconds(1), ec);
        }
    }

    static bool readWhole(const fs::path& path, std::string& text) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        text = bytes.str();
        return static_cast<bool>(in);
    }

    const PublishOptions& options_;
    fs::path generation_;
    fs::path staging_;
    fs::path served_;  // the catalog served until now (output/current), which may be absent
    PublishReport& report_;
    std::set<std::string> own_;            // "packages/<sha1>.rar" named by this generation's answers
    std::deque<CheckedPackage> packages_;  // a deque: the answers' entries point into it
    std::map<std::string, std::pair<std::string, std::string>> builds_;  // sha1 -> version, where from
};

// The swap: a new link renamed over the old one, which is atomic, so every request sees the old
// catalog or the new one whole.
Outcome swapIn(const fs::path& output, const std::string& generation) {
    const fs::path fresh = output / ".current.new";
    std::error_code ec;
    fs::remove(fresh, ec);
    fs::create_symlink(fs::path(kGenerations) / generation, fresh, ec);
    if (!ec) fs::rename(fresh, output / kCurrent, ec);
    if (ec) return folderFailed(fmt::format("{}: cannot swap the new catalog in ({})", output.string(), ec.message()));
    platform::syncVolume(output.string());
    return std::nullopt;
}

void pruneGenerations(const fs::path& output, const std::string& current, unsigned keep,
                      std::vector<std::string>& warnings) {
    const std::vector<std::string> names = generationNames(output);
    std::error_code ec;
    const std::size_t kept = std::max(1u, keep);
    for (std::size_t i = 0; i + kept < names.size(); ++i) {
        if (names[i] == current) continue;
        fs::remove_all(output / kGenerations / names[i], ec);
        if (ec) warnings.push_back(fmt::format("generation {} could not be removed ({})", names[i], ec.message()));
    }
}

}  // namespace

bool normaliseBaseUrl(std::string& url) {
    for (const char* scheme : {"http://", "https://"}) {
        if (url.starts_with(scheme) && url.size() > std::string_view(scheme).size() &&
            url[std::string_view(scheme).size()] != '/') {
            if (!url.ends_with('/')) url += '/';
            return url.find_first_of(" \t\r\n\"<>?#") == std::string::npos;
        }
    }
    return false;
}

Outcome publishCatalog(const PublishOptions& options, PublishReport& report) {
    report = PublishReport{};
    std::string baseUrl = options.baseUrl;
    if (!normaliseBaseUrl(baseUrl)) return folderFailed(options.baseUrl + ": not an http:// or https:// address");
    PublishOptions normalised = options;
    normalised.baseUrl = baseUrl;

    ReleaseTree tree;
    if (Outcome problem = readReleaseTree(options.releases, tree)) return problem;
    report.warnings = tree.warnings;

    const fs::path output = options.output;
    if (Outcome problem = prepareOutput(output)) return problem;
    platform::Descriptor lock;
    if (Outcome problem = lockOutput(output, lock)) return problem;

    std::error_code ec;
    fs::create_directories(output / kGenerations, ec);
    report.generation = newGenerationName(output);
    ScratchFolder generation(output / kGenerations / report.generation);
    ScratchFolder staging(output / (".staging-" + report.generation));
    fs::create_directories(generation.path(), ec);
    if (ec) return folderFailed(fmt::format("{}: cannot make it ({})", generation.path().string(), ec.message()));

    CatalogBuild build(normalised, generation.path(), staging.path(), output / kCurrent, report);
    for (const PairRelease& pair : tree.pairs) {
        if (Outcome problem = build.addPair(pair)) return problem;
    }
    if (Outcome problem = build.addBuilds(tree.builds)) return problem;
    if (Outcome problem = build.addPlaceholder(tree.placeholder)) return problem;
    if (Outcome problem = build.writeOwnPackages()) return problem;
    // The generations that stay beside the new one are those whose packages it carries.
    std::vector<std::string> older = generationNames(output);
    std::erase(older, report.generation);
    const std::size_t carried = std::min<std::size_t>(older.size(), std::max(1u, options.keepGenerations) - 1);
    for (std::size_t i = older.size() - carried; i < older.size(); ++i) {
        if (Outcome problem = build.carryPackagesOf(output / kGenerations / older[i])) return problem;
    }
    if (!platform::syncVolume(generation.path().string())) {
        return folderFailed(generation.path().string() + ": cannot flush it to the disk");
    }
    if (Outcome problem = swapIn(output, report.generation)) return problem;
    generation.keep();
    pruneGenerations(output, report.generation, options.keepGenerations, report.warnings);
    return std::nullopt;
}

}  // namespace vortel::publish
