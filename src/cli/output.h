// How vortel-cli answers: one JSON document on stdout, one-line messages on stderr, and the
// exit codes every subcommand shares. Main thread only.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vortel::cli {

// Keys stay in the order they are written, so the output reads like the documentation.
using Json = nlohmann::ordered_json;

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;  // the operation's own failure (also in the JSON)
inline constexpr int kExitUsage = 2;    // bad usage or unreadable input

// Whether a run answers with its JSON document: always to a pipe or a file, to a terminal only
// when asked with --json (a person there reads the command's text instead).
bool answersInJson(bool jsonAsked);

// Whether a run closes with its sentence for a person on stderr: when a terminal shows it
// (stderr, or stdout where the JSON would have gone), unless --quiet.
bool closesWithSummary(bool quiet);

// What one run answers. A command hands its document over and reports failures as they
// happen (each as one line on stderr at once); the document goes to stdout when the run ends,
// or, on a terminal without --json, the command's text in its place.
// With --json every failure also ends as a document, with the first failure's message as its
// "error" after the command's own keys (the result code among them, where it has one).
class Reply {
  public:
    explicit Reply(bool jsonOnFailure) : jsonOnFailure_(jsonOnFailure) {}
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;

    void setJsonOnFailure(bool on) { jsonOnFailure_ = on; }
    // False: the command's text goes to stdout instead of its document.
    void setAnswerInJson(bool on) { answerInJson_ = on; }
    void setSummaryShown(bool on) { summaryShown_ = on; }

    // The command's document, replacing one handed over before.
    void document(Json document) { document_ = std::move(document); }
    // The command's answer in words (lines, each with its line break), for a terminal.
    void text(std::string lines) { text_ = std::move(lines); }
    // One sentence on how the run ended and what to do next, written last on stderr.
    void summary(std::string line) { summary_ = std::move(line); }

    // Writes "vortel-cli: " and the message as one line to stderr; returns kExitUsage.
    int usageError(std::string_view message);
    // Writes "vortel-cli: " and the message as one line to stderr; returns kExitFailure.
    int operationFailed(std::string_view message);

    // Prints the document, if the run has one to print (without --json, bad usage has none),
    // and returns exitCode.
    int finish(int exitCode);

  private:
    void failed(std::string_view message);

    bool jsonOnFailure_;
    bool answerInJson_ = true;
    bool summaryShown_ = false;
    std::optional<Json> document_;
    std::string text_;
    std::string summary_;
    std::optional<std::string> error_;
};

// Writes the document to stdout, indented, with a final line break. Texts that are not valid
// UTF-8 (a document may carry anything) have the bad bytes replaced rather than failing.
void printJson(const Json& document);

}  // namespace vortel::cli
