/*
 * Holds the fixed table that describes the subcommands of vortel-cli and hands it out as a
 * read-only span. Each entry ties the words a user types and reads to the function that does the
 * work, so parsing, help and dispatch draw on the same data. The flag arrays come first because
 * the entries only refer to them. Nothing is built at run time: the table and its texts are
 * constants, and looking at them needs no set-up or order of calls.
 */
#include "cli/command.h"

namespace vortel::cli {
namespace {

// runHash looks this flag up by the same spelling, options.has("--md5"), so the name here and the
// string there must change together. Without the flag the digest is SHA-1.
constexpr Flag kHashFlags[] = {{"--md5", "MD5 instead of SHA-1"}};
// Both entries leave typeName empty, which makes them plain switches that take no value.
constexpr Flag kUpdateFlags[] = {{"--force", "install even when the device is up to date"},
                                 {"--format", "quick-format the device rather than change only what differs"}};
// The third text names the value, so this is an option with a value and belongs in valueOptions,
// not in flags. Sign and verify both spell it --key but want opposite halves of a key pair, hence
// two arrays with their own help.
constexpr Flag kSignOptions[] = {{"--key", "the publisher's Ed25519 private key (openssl genpkey -algorithm ed25519)", "KEY.pem"}};
constexpr Flag kVerifyOptions[] = {{"--key", "the publisher's Ed25519 public key (openssl pkey -pubout)", "PUB.pem"}};

// Entries are filled by position: name, synopsis, summary, details, flags, argument, run, then
// valueOptions where there are any. In "{}, {}, runCheck" the first pair of braces means no flags
// of its own and the second no argument. The result codes in the details are the numbers that
// handlers such as runCheck, runDetect, runDownload and runEject get by casting their result enum
// to int, so renumbering such an enum changes both the JSON and the truth of this text. runHash
// takes options.arguments.front() without asking whether there is one, so its entry has to name an
// argument.
constexpr Command kCommands[] = {
    {"parse", "parse FILE", "the update descriptions of a document, as JSON",
     "Reads FILE with the update description reader alone: no query, nothing added.\n"
     "Prints {\"updateinfos\":[...],\"removeMode\":\"...\"}.",
     {}, "FILE", runParse},
    {"hash", "hash [--md5] FILE", "the SHA-1 (or MD5) digest of a file",
     "FILE may be a device path such as E:/Navi/Kestra.exe.\n"
     "Prints {\"algorithm\":\"sha1\"|\"md5\",\"value\":\"HEX\"}.",
     kHashFlags, "FILE", runHash},
    {"check", "check [--xml FILE] [--program-index N] [--map-index N]", "ask the update server once",
     "Reads the update list from --xml FILE, or asks the update server once (no retry).\n"
     "Prints {\"result\":N,\"updateinfos\":[...]}.\n"
     "Result codes: 0 the list was read, 1 no Internet connection or the answer broke off,\n"
     "2 the update server does not answer, 3 the answer is no update description,\n"
     "4 the answer is refused by the trusted keys (unsigned, changed, older, expired, or\n"
     "for another query; the reason is on stderr).",
     {}, {}, runCheck},
    {"detect", "detect [--xml FILE] [--timeout S]", "find the device among the drives",
     "Waits until exactly one drive holds the navigation folder (the folder of --xml FILE's\n"
     "program description, else /Navi).\n"
     "Prints {\"result\":N,\"drive\":\"E:\"|null}.\n"
     "Result codes: 0 found, 1 several drives hold the folder, 2 none appeared in time.",
     {}, {}, runDetect},
    {"versions", "versions --drive E: [--xml FILE]", "the versions on the device and the latest ones",
     "Prints {\"program\",\"map\",\"latestProgram\",\"latestMap\",\"upToDate\"}.",
     {}, {}, runVersions},
    {"download", "download [--dest DIR] [--xml FILE] [--timeout S]", "fetch and verify every package",
     "Downloads every package of the update list and proves each by its digest, retrying\n"
     "after a pause until all are proven; --timeout or Ctrl+C (exit 130) gives up, keeping\n"
     "the partial file for the next run to resume.\n"
     "Prints {\"result\":N,\"files\":[{\"name\",\"size\",\"digest\"}]}.\n"
     "Result codes: 0 every file proven, 1 out of memory, 2 bad address, 3 no answer,\n"
     "4 the file cannot be written, 6 digest mismatch, 7 stopped, 8 body too long,\n"
     "9 a source gives no digest.",
     {}, {}, runDownload},
    {"update", "update [--drive E:] [--xml FILE] [--work DIR] [--timeout S] [--force]",
     "the whole update, without the wizard",
     "Finishes an interrupted install, checks for updates, finds the device, compares the\n"
     "versions, downloads the packages (or checks the local ones of --xml FILE), backs the\n"
     "device up, installs, checks every file and copies the user's files back.\n"
     "Prints {\"result\":N,\"steps\":[{\"name\",\"result\"}],\"mapVersion\",\"programVersion\"}.\n"
     "Result codes: 0 updated (or up to date), 1 a step before the install failed (the\n"
     "device is unchanged), 2 stopped while waiting, 3 a package did not unpack, 4 the backup\n"
     "is incomplete, 5 a package failed and the backup was put back, 6 the backup could not\n"
     "be put back (it stays in the work folder), 7 some user files stayed in the backup,\n"
     "8 a package holds nothing to install.",
     kUpdateFlags, {}, runUpdate},
    {"eject", "eject --drive E:", "unmount the device and power it off",
     "Unmounts the device through udisks2 and powers its drive off.\n"
     "Prints {\"result\":N,\"drive\":\"E:\",\"safeToRemove\":true|false}.\n"
     "Result codes: 0 powered off, 1 unmounted only (safe to remove too), 2 busy,\n"
     "3 not a udisks2 device, 4 no udisks2 on the system bus, 5 udisks2 did not answer in time\n"
     "(the device may still be mounted).",
     {}, {}, runEject},
    {"sign", "sign --key KEY.pem FILE", "sign an update document in place",
     "Writes the Ed25519 signature of KEY.pem into FILE (an update answer, a version answer or\n"
     "a control file) as the comment <!-- vortel-signature ed25519 KEYID BASE64 --> after its\n"
     "root element, over every byte before it; an older signature is replaced. Serial and\n"
     "expiry are attributes of the root element, written before signing.\n"
     "Prints {\"file\",\"keyId\"}.",
     {}, "FILE", runSign, kSignOptions},
    {"verify", "verify --key PUB.pem FILE", "check an update document's signature",
     "Exits 0 only when FILE carries a valid signature by the key of PUB.pem.\n"
     "Prints {\"file\",\"keyId\",\"signedBy\",\"valid\",\"serial\",\"expires\",\"expired\"};\n"
     "signedBy is the key the signature names (null when FILE is not signed).",
     {}, "FILE", runVerify, kVerifyOptions},
};

}  // namespace

// The span points into the constant array, which lives as long as the program, so callers may keep
// it or references to its entries.
std::span<const Command> commands() { return kCommands; }

}  // namespace vortel::cli
