// vortel-publish as a real process on releases made by the real RAR archiver.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <algorithm>
#include <functional>

#include "cli_support.h"
#include "discovery/update_document.h"
#include "rar_archiver.h"
#include "release_builder.h"
#include "sample_catalog.h"
#include "test_support.h"

namespace vortel::test {
namespace {

namespace fs = std::filesystem;

// The closing slash is part of the value: the tests take the length of kBase off a package address
// and expect what is left to be a path relative to the catalog, such as "packages/<digest>.rar".
constexpr const char* kBase = "https://update.kestra.example/";

// Each test gets its own releases folder, filled with the sample releases, and its own work
// folder. The catalog goes into a subfolder of work_ that does not exist before the first run, so
// a test can also put something foreign there first.
class PublishCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp returns at once and keeps the test body from running, so no test starts
        // without the sample packages.
        if (!haveRarArchiver()) GTEST_SKIP() << "the rar archiver is missing";
        writeSampleReleases(releases_.path());
    }
    std::string output() const { return work_ / "catalog"; }
    std::string current() const { return output() + "/current"; }
    // Only more differs between runs of one test. It goes to the shell as it stands, so a caller
    // has to quote any path in it.
    CliRun run(const std::string& more = "") const {
        return runPublish("--releases " + quote(releases_.path()) + " --output " + quote(output()) + " --base-url " +
                          quote(kBase) + " " + more);
    }
    // Reads one answer through the link, as the device's own reader parses it. A failed read is a
    // test failure but does not end the test, so callers assert the list's size before they index
    // it.
    discovery::UpdateInfos answer(const std::string& pair = "-1_-1") const {
        discovery::UpdateInfos list;
        EXPECT_EQ(discovery::readUpdateDocumentFile(current() + "/kestra/vortel/" + pair + ".xml", list,
                                                    discovery::ReadMode::append),
                  discovery::DocumentResult::ok);
        return list;
    }
    // The name of the folder that "current" points to. Two publishes can be told apart by it even
    // when they serve the same answers.
    std::string generation() const { return fs::read_symlink(current()).filename().string(); }

    TempDir releases_, work_;
};

TEST_F(PublishCommand, WritesAnswersThatADeviceReadsAndPackagesNamedByTheirContent) {
    // Taken before the run and compared at the end, to prove that publishing only reads the
    // releases.
    const Tree releasesBefore = treeDigests(releases_.path());
    CliRun published = run();
    ASSERT_EQ(published.exitCode, 0) << published.err;
    const Json report = jsonOf(published);
    EXPECT_EQ(report["result"], 0);
    EXPECT_EQ(report["answers"], Json({"kestra/vortel/-1_-1.xml"}));
    EXPECT_EQ(report["warnings"], Json::array());

    const discovery::UpdateInfos list = answer();
    // An assertion that ends the test, because the lines below index both entries.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].type, 1);
    EXPECT_EQ(list[0].version, kSampleMapVersion);
    EXPECT_EQ(list[0].path, "Navi\\Maps");
    EXPECT_EQ(list[0].releasedate, "2014-08-26");
    EXPECT_EQ(list[0].releasenote, "New roads.\nNew cameras.");
    EXPECT_EQ(list[0].supporteddevices, std::vector<std::string>{"KESTRA-M9"});
    // The map's 600'000 bytes plus the 3 bytes of the "key" file, so the sum covers the files
    // inside the archive and not the volumes.
    EXPECT_EQ(list[0].size, 600'003u);  // what it unpacks to
    EXPECT_EQ(list[1].type, 2);
    EXPECT_EQ(list[1].version, kSampleProgramVersion);
    EXPECT_EQ(list[1].removeMode, "DeleteMode");
    EXPECT_EQ(list[1].restoreFiles, std::vector<std::string>{"Navi/Save/KSTPOI17.DAT"});

    // Each source names a file of the catalog by the SHA-1 of its bytes, with their size, and
    // the volumes come in the order the description gave them.
    std::vector<std::string> packages;
    // 600'003 bytes stored without compression in volumes of 200k need at least three of them.
    // With fewer, the check of the volume order below would prove little.
    ASSERT_GT(list[0].sources.size(), 2u);
    for (const discovery::UpdateInfo& info : list) {
        for (const discovery::UpdateSource& source : info.sources) {
            // Has to hold before the next line cuts the base off by its length alone.
            ASSERT_TRUE(source.uri.starts_with(std::string(kBase) + "packages/")) << source.uri;
            const std::string name = source.uri.substr(std::string(kBase).size());
            const std::string file = current() + "/" + name;
            EXPECT_EQ(name, "packages/" + sha1Of(file) + ".rar");
            EXPECT_EQ(source.hash.hex(), sha1Of(file));
            EXPECT_EQ(source.size, fs::file_size(file));
            // Collected over both updates, the map's volumes first. The report has to list the
            // packages in this same order.
            packages.push_back(name);
        }
    }
    EXPECT_EQ(report["packages"], Json(packages));
    // The map's sources stand at the front of packages, so n indexes both. Volume names count from
    // 1: packages[0] has to hold the bytes of eu.part1.rar.
    for (std::size_t n = 0; n < list[0].sources.size(); ++n) {
        EXPECT_EQ(readFile(current() + "/" + packages[n]),
                  readFile(samplePair(releases_.path()) + "/eu.part" + std::to_string(n + 1) + ".rar"));
    }
    // Readable by a web server's own user.
    struct stat status {};
    ASSERT_EQ(::stat((current() + "/" + packages[0]).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);

    // The version answers: the published build, the build of builds.txt, and one for the rest.
    EXPECT_EQ(report["versions"], Json({"kestra/version/" + sha1OfBytes(kOldProgram) + ".xml",
                                        "kestra/version/" + sha1OfBytes(kSampleProgram) + ".xml"}));
    EXPECT_NE(readFile(current() + "/kestra/version/" + sha1OfBytes(kSampleProgram) + ".xml")
                  .find("<device version=\"2.0\" />"),
              std::string::npos);
    // The answer for any other build has a device element without a version. It is a file of the
    // catalog, yet the report's "versions" above does not list it.
    EXPECT_NE(readFile(current() + "/kestra/version/unknown.xml").find("<device />"), std::string::npos);
    EXPECT_EQ(readFile(current() + "/Fake/Kestra.exe"), "placeholder\n");
    EXPECT_TRUE(fs::exists(current() + "/404.html"));

    // Nothing changed in the releases, and nothing but the catalog was left in the output.
    EXPECT_EQ(treeDigests(releases_.path()), releasesBefore);
    std::vector<std::string> top;
    // A folder is listed in no fixed order, hence the sort before the comparison. The two names
    // with a leading dot sort ahead of the letters.
    for (const auto& entry : fs::directory_iterator(output())) top.push_back(entry.path().filename().string());
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{".lock", ".vortel-catalog", "current", "generations"}));
}

// Publishes a second model and index pair beside the sample ones. The md5 digest and the extra
// model come from the description's extra lines alone.
TEST_F(PublishCommand, MdFiveDigestsAndFurtherModelsAreWrittenAsTheDescriptionAsks) {
    // The folder supplies the first supported device, KESTRA-T7, and the pair 3_7. The "device:"
    // line adds KESTRA-T8 after it.
    const std::string pair = releases_ / "KESTRA-T7/3_7";
    const std::vector<std::string> voice = rarPackage(pair, "voice", {{"Voices/en-GB/a.wav", noiseBytes(3000, 3)}});
    writeFile(pair + "/voice.desc",
              descriptionText("voice", "2014/07/01", "Navi/Voices", voice, "digest: md5\ndevice: KESTRA-T8\n"));
    CliRun published = run();
    ASSERT_EQ(published.exitCode, 0) << published.err;
    const discovery::UpdateInfos list = answer("3_7");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].supporteddevices, (std::vector<std::string>{"KESTRA-T7", "KESTRA-T8"}));
    ASSERT_EQ(list[0].sources.size(), 1u);
    EXPECT_EQ(list[0].sources[0].hash.algorithm, discovery::DigestAlgorithm::md5);
    std::string md5;
    runCommand("md5sum " + quote(pair + "/" + voice[0]), &md5);
    // md5sum prints 32 hex digits and then the file's name, so only the first 32 characters are
    // compared.
    EXPECT_EQ(list[0].sources[0].hash.hex(), md5.substr(0, 32));
}

// Each release a device could not install stops the publish with the reason, and the catalog
// served before stays as it was, with nothing of the refused run left behind.
TEST_F(PublishCommand, RefusesWhatADeviceCouldNotInstallAndKeepsTheCatalogServed) {
    // Puts a good catalog in place first, since the cases below check that a refusal leaves it
    // alone.
    ASSERT_EQ(run().exitCode, 0);
    // Covers the whole output folder and not just "current", so a half-written generation or a
    // stray file from a refused run would show as a difference.
    const Tree before = treeDigests(output());
    const std::string pair = samplePair(releases_.path());
    // Kept from before any change, so that each case edits the original text and not what an
    // earlier case left.
    const std::string mapDesc = readFile(pair + "/1-map.desc");
    // change damages a fresh copy of the releases, and reason is a piece of the message the
    // refusal has to print. what only names the case when a check fails.
    struct Case {
        const char* what;
        std::function<void(const std::string& releases)> change;
        const char* reason;
    };
    const Case kCases[] = {
        {"a volume cut short",
         [&](const std::string&) { fs::resize_file(pair + "/eu.part2.rar", 1000); }, "could not unpack it"},
        {"a volume left out of the description",
         [&](const std::string&) {
             // 21 is the length of the whole line: 8 for "volume: ", 12 for the file name and 1
             // for the line end. The volume itself stays in the folder, so only the description is
             // incomplete.
             std::string text = mapDesc;
             text.erase(text.find("volume: eu.part2.rar\n"), 21);
             writeFile(pair + "/1-map.desc", text);
         },
         "could not unpack it"},
        {"a volume named but missing",
         [&](const std::string&) { fs::remove(pair + "/eu.part3.rar"); }, "volume eu.part3.rar is missing"},
        {"a volume that is a folder",
         [&](const std::string&) {
             // The name exists but is no regular file, so a check for existence alone would let it
             // through. The refusal has to read the same as for an absent volume.
             fs::remove(pair + "/eu.part3.rar");
             fs::create_directory(pair + "/eu.part3.rar");
         },
         "volume eu.part3.rar is missing"},
        {"a file that is no archive",
         [&](const std::string&) { writeFile(pair + "/eu.part1.rar", std::string(5000, 'x')); }, "could not unpack it"},
        {"an archive with a password",
         [&](const std::string&) {
             // The archive itself is sound and the description names it correctly. The password
             // alone makes unpacking fail.
             const auto volumes = rarPackage(pair, "secret", {{"Maps/a.map", "secret"}}, "-psecret");
             writeFile(pair + "/1-map.desc", descriptionText("map", "2014/08/26", "", volumes));
         },
         "could not unpack it"},
        {"a path outside the device",
         [&](const std::string&) {
             // 15 is the length of "path: Navi\Maps", 6 for the key and 9 for the value, so the
             // line end after it stays in place.
             std::string text = mapDesc;
             text.replace(text.find("path: Navi\\Maps"), 15, "path: ../../etc");
             writeFile(pair + "/1-map.desc", text);
         },
         "path \"../../etc\" leads outside the device"},
        {"a program package without its program",
         [&](const std::string&) {
             // A package that unpacks well but has only a skin in it, so the refusal can come only
             // from the search for the program.
             const auto volumes = rarPackage(pair, "noexe", {{"Navi/Skin/day.skin", "skin"}});
             writeFile(pair + "/2-prog.desc", descriptionText("prog", "2.1", "Navi", volumes));
         },
         "holds no program file"},
        {"two programs in one answer",
         [&](const std::string&) { fs::copy_file(pair + "/2-prog.desc", pair + "/3-prog.desc"); },
         "a second prog package in the same answer"},
        {"two models on one index pair",
         [&](const std::string& releases) {
             // The parent folder is made first because the copy creates just the last level of its
             // target. The sample pair then exists under two models.
             fs::create_directories(releases + "/KESTRA-T7");
             fs::copy(pair, releases + "/KESTRA-T7/-1_-1", fs::copy_options::recursive);
         },
         "are the same index pair"},
        {"a folder that names no index pair",
         [&](const std::string& releases) { fs::create_directories(releases + "/KESTRA-M9/latest"); },
         "not an index pair"},
        {"a build that builds.txt calls otherwise",
         [&](const std::string& releases) {
             // The digest is that of the program being published, whose description gives another
             // version than 1.9. The two statements about one build contradict each other.
             writeFile(releases + "/builds.txt", sha1OfBytes(kSampleProgram) + " 1.9\n");
         },
         "is version"},
        {"a bad line in builds.txt",
         [&](const std::string& releases) { writeFile(releases + "/builds.txt", "1234 1.0\n"); },
         "builds.txt line 1"},
    };
    // Several changes delete or overwrite files, so every case starts from this untouched copy.
    // Otherwise a later case could be refused for the damage of an earlier one.
    TempDir pristine;
    fs::copy(releases_.path(), pristine.path(), fs::copy_options::recursive);
    for (const Case& c : kCases) {
        // Removes and recreates the folder under the same path, which keeps pair, captured by the
        // changes, valid.
        fs::remove_all(releases_.path());
        fs::copy(pristine.path(), releases_.path(), fs::copy_options::recursive);
        c.change(releases_.path());
        CliRun refused = run();
        // These checks do not end the test, so one run shows every case that fails.
        EXPECT_EQ(refused.exitCode, 1) << c.what << "\n" << refused.err;
        EXPECT_NE(refused.err.find(c.reason), std::string::npos) << c.what << "\n" << refused.err;
        EXPECT_TRUE(refused.err.starts_with("vortel-publish: ")) << c.what;
        // A refused run still prints its JSON report on stdout, with the same number in it as the
        // exit code. The reason in words goes to stderr.
        EXPECT_EQ(jsonOf(refused)["result"], 1) << c.what;
        EXPECT_EQ(treeDigests(output()), before) << c.what;
    }
}

// Publishes the same releases twice and then changed ones. The time of the answer file has to
// follow its content and not the moment of publishing.
TEST_F(PublishCommand, AnUnchangedAnswerKeepsItsTimeAndAChangedOneMovesOn) {
    ASSERT_EQ(run().exitCode, 0);
    const std::string first = generation();
    const std::string name = "/kestra/vortel/-1_-1.xml";
    // Read now, through the link, because the next publish points "current" at another generation.
    const auto servedTime = fs::last_write_time(current() + name);
    const std::string servedAnswer = readFile(current() + name);

    ASSERT_EQ(run().exitCode, 0);
    // Even an unchanged publish makes a new generation, so the equal time below belongs to a newly
    // written catalog and not to the old folder still being served.
    EXPECT_NE(generation(), first);
    EXPECT_EQ(readFile(current() + name), servedAnswer);
    EXPECT_EQ(fs::last_write_time(current() + name), servedTime);

    // New map bytes: new package names in an answer of the same size, with a later time.
    for (const auto& entry : fs::directory_iterator(samplePair(releases_.path()))) {
        // The old volumes go first, since "rar a" adds to an archive that it finds under the same
        // name. The descriptions stay and still name these files.
        if (entry.path().filename().string().starts_with("eu.")) fs::remove(entry.path());
    }
    // Same file sizes and switches as the sample map, with seed 2 in place of the default 1. The
    // bytes differ, but the volume names listed in 1-map.desc still fit.
    const auto volumes = rarPackage(samplePair(releases_.path()), "eu",
                                    {{"Maps/europe.map", noiseBytes(600'000, 2)}, {"Maps/TW_2014_08-26_A.key", "key"}},
                                    "-m0 -v200k");
    ASSERT_GE(volumes.size(), 2u);
    ASSERT_EQ(run().exitCode, 0);
    const std::string changed = readFile(current() + name);
    EXPECT_NE(changed, servedAnswer);
    // A digest has a fixed length and the volumes keep their sizes, so the two answers differ in
    // content but not in length.
    EXPECT_EQ(changed.size(), servedAnswer.size());
    // With equal lengths the time is what tells the two apart: nginx builds both Last-Modified and
    // its default ETag from time and size.
    EXPECT_GT(fs::last_write_time(current() + name), servedTime);

    // Two generations are kept by default: the new one and the one served a moment ago.
    std::vector<std::string> generations;
    for (const auto& entry : fs::directory_iterator(output() + "/generations")) {
        generations.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(generations.size(), 2u);
    // Three publishes have run by now, so the generation of the first one is the one that had to
    // go.
    EXPECT_EQ(std::count(generations.begin(), generations.end(), first), 0);
    // This run adds a fourth generation and then has to drop the others, including the one served
    // until now.
    CliRun keepOne = run("--keep 1");
    ASSERT_EQ(keepOne.exitCode, 0) << keepOne.err;
    EXPECT_EQ(std::distance(fs::directory_iterator(output() + "/generations"), fs::directory_iterator()), 1);
}

// Two kinds of refusal that come before any catalog exists: a folder with someone else's files in
// it, and arguments that cannot work.
TEST_F(PublishCommand, RefusesAnOutputFolderThatIsNotItsOwnAndBadUsage) {
    writeFile(work_ / "catalog/notes.txt", "mine");
    CliRun foreign = run();
    // Exit code 2 stands for a call that cannot work as given, while a refused release gives 1 in
    // the tests above.
    EXPECT_EQ(foreign.exitCode, 2) << foreign.err;
    EXPECT_NE(foreign.err.find("holds files but no catalog of vortel-publish"), std::string::npos) << foreign.err;
    // The comparison is with the entire tree, so it also fails if the refused run left its lock or
    // marker file beside the foreign one.
    EXPECT_EQ(treeDigests(work_ / "catalog"), (Tree{{"notes.txt", digestText("mine")}}));
    // Without this the cases below would be refused for the foreign file and never reach their own
    // reason.
    fs::remove_all(work_ / "catalog");

    struct Case {
        std::string arguments;
        int exitCode;
        const char* says;
    };
    // Each entry is a complete argument list, so the cases call runPublish directly and can leave
    // out what run() would add. The last one has a valid call but a key file that was never made,
    // which counts as a failed publish (1) and not as bad usage (2).
    const Case kCases[] = {
        {"--releases " + quote(releases_.path()) + " --output " + quote(output()), 2, "--base-url is required"},
        {"--releases " + quote(releases_.path()) + " --output " + quote(output()) + " --base-url ftp://x/", 2,
         "not an http:// or https:// address"},
        {"--releases " + quote(work_ / "none") + " --output " + quote(output()) + " --base-url http://x/", 2,
         "not a folder"},
        {"--releases " + quote(releases_.path()) + " --output " + quote(output()) + " --base-url http://x/ --key " +
             quote(work_ / "key.pem"),
         1, "key.pem"},
    };
    for (const Case& c : kCases) {
        CliRun refused = runPublish(c.arguments);
        EXPECT_EQ(refused.exitCode, c.exitCode) << c.arguments << "\n" << refused.err;
        EXPECT_NE(refused.err.find(c.says), std::string::npos) << c.arguments << "\n" << refused.err;
        // No case may leave a catalog being served, whichever check turned it away.
        EXPECT_FALSE(fs::exists(output() + "/current")) << c.arguments;
    }
}

// The first publish creates the output folder and its .lock, which the command below needs in
// order to hold the lock.
TEST_F(PublishCommand, ASecondPublishIntoTheSameFolderIsTurnedAwayWhileOneRuns) {
    ASSERT_EQ(run().exitCode, 0);
    const Tree before = treeDigests(output());
    // Receives the tool's stderr and the exit line. In the command, 2>&1 stands before >/dev/null,
    // so stderr goes to the captured stream and only stdout is thrown away. The other way round
    // would lose both.
    std::string said;
    // flock(1) holds the folder's lock as a running publish does while the second one starts.
    runCommand("flock -n " + quote(output() + "/.lock") + " " + quote(VORTEL_PUBLISH) + " --releases " +
                   quote(releases_.path()) + " --output " + quote(output()) + " --base-url http://x/ 2>&1 >/dev/null;"
                   " echo exit=$?",
               &said);
    EXPECT_NE(said.find("another publish into it is running"), std::string::npos) << said;
    // flock passes on the exit status of the command it ran. Its own failure to get the lock is
    // also 1, so the message above is what proves that the tool started and refused.
    EXPECT_NE(said.find("exit=1"), std::string::npos) << said;
    EXPECT_EQ(treeDigests(output()), before);
}

}  // namespace
}  // namespace vortel::test
