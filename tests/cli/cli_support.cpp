#include "cli_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "test_support.h"

namespace vortel::test {

std::string quote(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

CliRun runCli(const std::string& arguments, const std::string& env) {
    TempDir dir;
    CliRun run;
    run.exitCode =
        runCommand(env + quote(cliPath()) + " " + arguments + " 2>" + quote(dir / "err"), &run.out);
    run.err = readFile(dir / "err");
    return run;
}

Json jsonOf(const CliRun& run) {
    Json json = Json::parse(run.out, nullptr, false);
    EXPECT_FALSE(json.is_discarded()) << "not JSON: " << run.out << "\nstderr: " << run.err;
    return json.is_discarded() ? Json() : json;
}

std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool isUsageRefusal(const CliRun& run) {
    return run.exitCode == 2 && run.out.empty() && run.err.starts_with("vortel-cli: ") &&
           std::count(run.err.begin(), run.err.end(), '\n') == 1;
}

namespace {

std::string sourceElement(const Source& source) {
    std::ostringstream xml;
    xml << "<source><uri>" << source.uri << "</uri><size>" << source.size
        << "</size><hash><type>sha1</type><value>" << source.sha1 << "</value></hash></source>";
    return xml.str();
}

std::string descriptionElement(const Description& d) {
    std::ostringstream xml;
    xml << "<updateinfo><type>" << d.type << "</type><version>" << d.version << "</version><path>"
        << d.path << "</path><supporteddevices><device>" << d.device
        << "</device></supporteddevices><sources>";
    for (const Source& source : d.sources) xml << sourceElement(source);
    xml << "</sources></updateinfo>\n";
    return xml.str();
}

}  // namespace

std::string updateDocument(const std::vector<Description>& descriptions, const std::string& root) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + ">\n";
    for (const Description& d : descriptions) xml += descriptionElement(d);
    return xml + "</" + root + ">\n";
}

std::string sha1Of(const std::string& path) {
    std::string output;
    EXPECT_EQ(runCommand("sha1sum " + quote(path), &output), 0);
    return output.substr(0, output.find(' '));
}

std::string settingsHome(const std::string& folder, const std::string& probeUrl) {
    writeFile(folder + "/VORTEL.conf", "reachabilityProbeUrl=" + probeUrl + "\n");
    return folder;
}

}  // namespace vortel::test
