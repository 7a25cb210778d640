/*
 * Builds releases folders on disk and runs the publishing tool on them through the shell. Packages
 * are packed first, because the volume names that the archiver returns go into the description
 * text written beside them. The same fixed contents and seeds serve every caller, so tests can
 * work out the expected digests for themselves. Running the tool comes in two forms: one hands
 * back the exit code and both outputs whatever happened, the other builds on it and counts
 * anything but success as a test failure.
 */
#include "release_builder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "discovery/digest.h"
#include "rar_archiver.h"
#include "sample_catalog.h"
#include "test_support.h"

namespace vortel::test {

namespace fs = std::filesystem;

std::vector<std::string> rarPackage(const std::string& pairFolder, const std::string& base, const PackageFiles& files,
                                    const std::string& switches) {
    // Holds the files only while the archiver runs and is removed on return. The volumes are
    // written to pairFolder and stay.
    TempDir content;
    for (const auto& [path, bytes] : files) writeFile(content / path, bytes);
    fs::create_directories(pairFolder);
    std::string said;
    std::vector<std::string> volumes = makeRar(content.path(), pairFolder + "/" + base, switches, &said);
    EXPECT_FALSE(volumes.empty()) << said;
    // Cut down to bare file names, since a description names its volumes relative to its own
    // folder.
    for (std::string& volume : volumes) volume = fs::path(volume).filename().string();
    return volumes;
}

std::string descriptionText(const std::string& type, const std::string& version, const std::string& path,
                            const std::vector<std::string>& volumes, const std::string& extra) {
    std::string text = "# written by the tests\ntype: " + type + "\nversion: " + version + "\n";
    // An empty path leaves the line out altogether, which is not the same as a "path:" line
    // without a value.
    if (!path.empty()) text += "path: " + path + "\n";
    for (const std::string& volume : volumes) text += "volume: " + volume + "\n";
    return text + extra;
}

std::string sha1OfBytes(const std::string& bytes) {
    discovery::PackageDigest digest;
    discovery::computeDigest(discovery::DigestAlgorithm::sha1, bytes.data(), bytes.size(), digest);
    return digest.hex();
}

std::string samplePair(const std::string& root) { return root + "/KESTRA-M9/-1_-1"; }

void writeSampleReleases(const std::string& root, unsigned mapSeed) {
    const std::string pair = samplePair(root);
    // Noise stored with -m0 keeps its full size, so the map is split into several volumes whatever
    // the seed.
    const std::vector<std::string> map =
        rarPackage(pair, "eu", {{"Maps/europe.map", noiseBytes(600'000, mapSeed)}, {"Maps/TW_2014_08-26_A.key", "key"}},
                   "-m0 -v200k");
    writeFile(pair + "/1-map.desc", descriptionText("map", "2014/08/26", "Navi\\Maps", map,
                                                    "releasedate: 2014-08-26\nnote: New roads.\nnote: New cameras.\n"));
    const std::vector<std::string> program =
        rarPackage(pair, "prog",
                   {{"Navi/Kestra.exe", kSampleProgram},
                    {"Navi/Skin/day.skin", noiseBytes(50'000, 7)},
                    {"Navi/Save/Defaults.dat", "factory places\n"}},
                   "-m3");
    writeFile(pair + "/2-prog.desc", descriptionText("prog", kSampleProgramVersion, "Navi", program,
                                                     "removemode: DeleteMode\nrestore: Navi/Save/KSTPOI17.DAT\n"));
    writeFile(root + "/Fake/Kestra.exe", "placeholder\n");
    // Only the older program is listed here. The version of the published one comes from its
    // description.
    writeFile(root + "/builds.txt", "# the builds in the field\n" + sha1OfBytes(kOldProgram) + " " + kOldProgramVersion + "\n");
}

CliRun runPublish(const std::string& arguments) {
    // stdout comes back from the command itself, while stderr takes the way through a file in this
    // folder. That keeps the JSON report free of messages.
    TempDir dir;
    CliRun run;
    run.exitCode = runCommand(quote(VORTEL_PUBLISH) + " " + arguments + " 2>" + quote(dir / "err"), &run.out);
    run.err = readFile(dir / "err");
    return run;
}

Json publish(const std::string& releases, const std::string& output, const std::string& baseUrl,
             const std::string& extra) {
    CliRun run = runPublish("--releases " + quote(releases) + " --output " + quote(output) + " --base-url " +
                            quote(baseUrl) + " " + extra);
    // Does not end the test, so the output is still parsed after a failure.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return jsonOf(run);
}

}  // namespace vortel::test
