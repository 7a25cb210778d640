// vortel-cli run as a real process: the JSON it prints and the way it refuses bad input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "test_support.h"

namespace vortel {
namespace {

using Json = nlohmann::ordered_json;

// What one run leaves behind: runCli fills all three fields, and the tests then parse out as JSON
// or match err as text. The start value of -1 is none of the codes the cases here expect, so a
// field left unset cannot pass for a result.
struct CliRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Makes one shell word in which nothing is expanded. Inside single quotes no escape works, so a
// quote in the word closes the string, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'. An empty word becomes '', which still counts as an argument.
std::string quote(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs vortel-cli with already quoted arguments; env is an optional "NAME=value " prefix.
CliRun runCli(const std::string& arguments, const std::string& env = "") {
    // Each run has a folder of its own for stderr, so nothing is left over from an earlier run. It
    // must live until the file has been read below.
    test::TempDir dir;
    CliRun run;
    // The shell sees: env, the quoted program, the arguments, then 2> into the file. env and
    // arguments go in unquoted, because the shell has to split them itself; callers quote the
    // paths inside them. Stderr takes the way through a file so that it stays apart from run.out.
    run.exitCode = test::runCommand(
        env + quote(test::cliPath()) + " " + arguments + " 2>" + quote(dir / "err"), &run.out);
    run.err = test::readFile(dir / "err");
    return run;
}

// ordered_json keeps keys in the order they were read, so comparing this list also checks the
// order in which the program prints them. An empty object gives an empty list.
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// VORTEL_EXAMPLES_DIR has to be defined as a string literal when this is compiled.
std::string examplePath() { return std::string(VORTEL_EXAMPLES_DIR) + "/update.xml"; }

TEST(CliParse, PrintsEveryRecordOfTheExampleControlFile) {
    CliRun run = runCli("parse " + quote(examplePath()));
    // An ASSERT, because Json::parse throws on text that is not JSON; stopping here shows the
    // program's own message instead.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    Json json = Json::parse(run.out);
    EXPECT_EQ(keysOf(json), (std::vector<std::string>{"updateinfos", "removeMode"}));
    EXPECT_EQ(json["removeMode"], "DeleteMode");

    const Json& infos = json["updateinfos"];
    ASSERT_EQ(infos.size(), 3u);
    const std::vector<std::string> kRecordKeys = {
        "type",        "releasedate", "vortelminver", "supporteddevices", "description", "version",
        "releasenote", "size",        "path",         "sources",          "preactions",  "actions",
        "postactions", "restoreFiles"};
    // All 14 keys must be there in every record and in this order, also where a record has nothing
    // to put under them.
    for (const Json& info : infos) EXPECT_EQ(keysOf(info), kRecordKeys);

    const Json& map = infos[0];
    EXPECT_EQ(map["type"], 1);
    EXPECT_EQ(map["version"], "2014/8/26");
    EXPECT_EQ(map["size"], 1879048192u);
    EXPECT_EQ(map["path"], "Navi\\Maps");
    // A braced list of plain strings becomes a JSON array. It becomes an object only when each
    // element is a pair that starts with a string, as in the hash expected further down.
    EXPECT_EQ(map["supporteddevices"], Json({"KESTRA-M9", "KESTRA-ROAMER5"}));
    ASSERT_EQ(map["sources"].size(), 2u);
    const Json& second = map["sources"][1];
    EXPECT_EQ(keysOf(second), (std::vector<std::string>{"uri", "size", "hash", "fileName"}));
    EXPECT_EQ(second["size"], 805306368u);
    EXPECT_EQ(second["hash"],
              Json({{"algorithm", "sha1"}, {"value", "0a1b2c3d4e5f60718293a4b5c6d7e8f901234567"}}));
    EXPECT_EQ(map["sources"][0]["fileName"], "map.part1.rar");
    EXPECT_EQ(second["fileName"], "map.part2.rar");
    // Both sides are compared as parsed values, so the line break and the indent inside the raw
    // string do not matter.
    EXPECT_EQ(map["preactions"], Json::parse(R"([{"kind":1,"parameter1":"Navi/Maps/Europe.fbl",
                               "parameter2":"Navi/Maps/Europe.fbl.old"}])"));
    EXPECT_EQ(map["postactions"][0]["kind"], 2);
    EXPECT_EQ(map["restoreFiles"].size(), 3u);

    EXPECT_EQ(infos[1]["sources"][0]["hash"]["algorithm"], "md5");
    EXPECT_EQ(infos[1]["sources"][0]["fileName"], "prog.part1.rar");
    EXPECT_EQ(infos[1]["actions"].size(), 2u);
    EXPECT_EQ(infos[2]["type"], 3);
    EXPECT_EQ(infos[2]["sources"][0]["fileName"], "voice.part1.rar");
}

TEST(CliParse, WritesNullForAbsentParametersAndNamesLocalFiles) {
    test::TempDir dir;
    // The document is put together from three literals because a raw string does not process
    // escapes: the two bytes that are not UTF-8 need an ordinary literal between the raw ones.
    test::writeFile(dir / "local.xml", R"(<updateinfos><u>
        <type>4</type>
        <description>bad bytes: )"
                                       "\xff\xfe"
                                       R"(</description>
        <sources>
          <s><uri>file://D:\pkg/mapc.rar</uri><hash><type>md5</type></hash></s>
          <s><uri>http://h/2</uri></s>
        </sources>
        <actions><a type="later" parameter1="x"/></actions>
      </u></updateinfos>)");
    CliRun run = runCli("parse " + quote(dir / "local.xml"));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Json json = Json::parse(run.out);  // valid JSON even though the document was not UTF-8
    // The document has no removeMode, which is printed as an empty string and not as null.
    EXPECT_EQ(json["removeMode"], "");
    const Json& info = json["updateinfos"][0];
    // Each bad byte is replaced by U+FFFD, which is EF BF BD in UTF-8: two bytes in, two
    // replacement characters out.
    EXPECT_EQ(info["description"], "bad bytes: \xef\xbf\xbd\xef\xbf\xbd");
    // The action gives its values as attributes, and those do not count: parameter1 comes out as
    // null in spite of the "x", and the kind is 0.
    EXPECT_EQ(info["actions"], Json::parse(R"([{"kind":0,"parameter1":null,"parameter2":null}])"));
    EXPECT_EQ(info["sources"][0]["fileName"], "D:/pkg/mapc.rar");
    // A hash without a value keeps its algorithm and gets an empty value. The second source has no
    // hash at all and is reported as sha1.
    EXPECT_EQ(info["sources"][0]["hash"], Json({{"algorithm", "md5"}, {"value", ""}}));
    EXPECT_EQ(info["sources"][1]["fileName"], "mapc.part2.rar");
    EXPECT_EQ(info["sources"][1]["hash"]["algorithm"], "sha1");
}

TEST(CliParse, AcceptsTheSharedOptions) {
    // Both spellings, "--name value" and "--name=value", are mixed on purpose, and -1 must be
    // taken as the value of --program-index and not as another option. The three records counted
    // below come from FILE, not from the file named by --xml.
    CliRun run = runCli(
        "parse --xml other.xml --config-home /nowhere --main-server http://m/ "
        "--alternate-server=http://a/ --program-index -1 --map-index=3 --timeout 5 "
        "--work /tmp --drive E: --dest /tmp " +
        quote(examplePath()));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Json::parse(run.out)["updateinfos"].size(), 3u);
}

// A placeholder in the arguments: FILE is replaced with a path prepared by the case.
struct BadUse {
    const char* name;
    const char* content;  // written to FILE; nullptr leaves FILE missing, "/" makes a folder
    std::string arguments;
};

// The rows about arguments mostly use a well-formed <updateinfos/>, so that only the arguments can
// be the reason for the refusal. Empty content makes an empty file, which is a different case from
// nullptr.
const BadUse kBadUses[] = {
    {"parse of a missing file", nullptr, "parse FILE"},
    {"parse of an empty file", "", "parse FILE"},
    {"parse of a folder", "/", "parse FILE"},
    {"parse of text", "not xml at all", "parse FILE"},
    {"parse of broken XML", "<updateinfos><u>", "parse FILE"},
    {"parse of a wrong root", "<UpdateInfos/>", "parse FILE"},
    {"parse without a file", "<updateinfos/>", "parse"},
    {"parse of two files", "<updateinfos/>", "parse FILE FILE"},
    {"parse with another's switch", "<updateinfos/>", "parse --md5 FILE"},
    {"unknown option", "<updateinfos/>", "parse --verbose FILE"},
    {"option without value", "<updateinfos/>", "parse FILE --xml"},
    {"index that is no number", "<updateinfos/>", "parse FILE --program-index one"},
    {"negative timeout", "<updateinfos/>", "parse FILE --timeout -3"},
    {"hash of a missing file", nullptr, "hash FILE"},
    {"hash of a folder", "/", "hash --md5 FILE"},
    {"hash with an unknown algorithm", "abc", "hash --sha256 FILE"},
    {"hash of a drive not present", "abc", "hash Q:/Navi/prog.exe"},
    {"unknown command", "abc", "digest FILE"},
    {"no command", "abc", ""},
};

TEST(CliUsage, RefusesBadUseWithExitTwoAndOneLine) {
    for (const BadUse& c : kBadUses) {
        test::TempDir dir;
        std::string file = dir / "input.xml";
        // The null test must come first, since a std::string cannot be built from a null pointer.
        if (c.content != nullptr && std::string(c.content) == "/") {
            std::filesystem::create_directories(file);
        } else if (c.content != nullptr) {
            test::writeFile(file, c.content);
        }
        std::string arguments = c.arguments;
        // Replaces one FILE a round until none is left: "parse FILE FILE" takes two rounds,
        // "parse" none. The search starts from the beginning each time, so the path put in must
        // not contain FILE itself.
        for (std::size_t at; (at = arguments.find("FILE")) != std::string::npos;) {
            arguments.replace(at, 4, quote(file));
        }
        CliRun run = runCli(arguments);
        EXPECT_EQ(run.exitCode, 2) << c.name;
        EXPECT_EQ(run.out, "") << c.name;
        EXPECT_TRUE(run.err.starts_with("vortel-cli: ")) << c.name << ": " << run.err;
        // Exactly one newline: the message neither runs over several lines nor lacks its line end.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.name << ": " << run.err;
    }
}

TEST(CliHash, ReportsAReadThatFailsHalfWayWithExitOne) {
    // The command is well formed and the file can be opened, so this is a failure of the work,
    // code 1, and not a refusal, code 2. Stdout must stay empty: no digest of a partly read file.
    CliRun run = runCli("hash /proc/self/mem");  // opens, but reading at offset 0 fails
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("vortel-cli: ")) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

TEST(CliUsage, ListsTheCommandsOnRequest) {
    CliRun run = runCli("--help");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("vortel-cli parse FILE"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("vortel-cli hash [--md5] FILE"), std::string::npos) << run.out;

    CliRun version = runCli("--version");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.out.starts_with("vortel-cli ")) << version.out;
}

TEST(CliUsage, EachCommandExplainsItselfOnRequest) {
    struct Case {
        const char* command;
        const char* ownText;  // a word of what it does or its own option
        bool hasResultCodes;
    };
    const Case kCases[] = {
        {"parse", "FILE", false},        {"hash", "--md5", false},     {"check", "--program-index N", true},
        {"detect", "--timeout S", true}, {"versions", "--drive", false}, {"download", "--dest DIR", true},
        {"update", "--force", true},     {"eject", "udisks2", true},
    };
    for (const Case& c : kCases) {
        CliRun run = runCli(std::string(c.command) + " --help");
        EXPECT_EQ(run.exitCode, 0) << c.command << ": " << run.err;
        EXPECT_NE(run.out.find("Usage: vortel-cli " + std::string(c.command)), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(c.ownText), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("--xml FILE"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("Exit codes: 0 success"), std::string::npos) << run.out;
        // Compares two truth values, so the test fails both when the section is missing and when
        // it turns up for a command that should not have it.
        EXPECT_EQ(run.out.find("Result codes: 0") != std::string::npos, c.hasResultCodes) << run.out;
        // Defaults in words, and download's own folder offered by download alone.
        EXPECT_EQ(run.out.find("=-1"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("--dest") != std::string::npos, std::string(c.command) == "download") << run.out;
    }
}

// The tools print the digest, spaces and then the file name, so the text up to the first space is
// the digest. The check is an EXPECT because an ASSERT may only stand in a function that returns
// void.
std::string toolDigest(const char* tool, const std::string& path) {
    std::string output;
    EXPECT_EQ(test::runCommand(std::string(tool) + " " + quote(path), &output), 0);
    return output.substr(0, output.find(' '));
}

TEST(CliHash, PrintsTheDigestThatSha1sumAndMd5sumGive) {
    test::TempDir dir;
    std::string file = dir / "Navi/prog.bin";
    // 3 MiB and 3 bytes, 3145731 in all: the length is no multiple of a usual buffer size, so the
    // last, partly filled block counts in the digest too.
    test::writeBytes(file, (3 << 20) + 3, 11);
    std::string sha1 = toolDigest("sha1sum", file);
    std::string md5 = toolDigest("md5sum", file);

    struct Case {
        std::string arguments;
        std::string env;
        Json expected;
    };
    // --md5 works before and after the file. The last row reaches the same file through drive E:,
    // which the environment maps to the temporary folder, and in capitals: NAVI/PROG.BIN must find
    // Navi/prog.bin.
    const Case kCases[] = {
        {"hash " + quote(file), "", {{"algorithm", "sha1"}, {"value", sha1}}},
        {"hash --md5 " + quote(file), "", {{"algorithm", "md5"}, {"value", md5}}},
        {"hash " + quote(file) + " --md5", "", {{"algorithm", "md5"}, {"value", md5}}},
        {"hash E:/NAVI/PROG.BIN",
         "VORTEL_DRIVES=" + quote("E=" + dir.path()) + " ",
         {{"algorithm", "sha1"}, {"value", sha1}}},
    };
    for (const Case& c : kCases) {
        CliRun run = runCli(c.arguments, c.env);
        ASSERT_EQ(run.exitCode, 0) << c.arguments << ": " << run.err;
        Json json = Json::parse(run.out);
        EXPECT_EQ(keysOf(json), (std::vector<std::string>{"algorithm", "value"}));
        EXPECT_EQ(json, c.expected) << c.arguments;
    }
}

}  // namespace
}  // namespace vortel
